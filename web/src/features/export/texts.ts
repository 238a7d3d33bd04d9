// Fixed texts of the export tab that are not dictionary entries: the fallback CSV is written with
// the same Chinese column titles as the core's export, whatever the page's language.
export const FALLBACK_CSV_HEADER: readonly string[] = ['时间', '设备名称', '设备ID', '增量圈数', '当天圈数', '速度'];
export const FALLBACK_CSV_MIME = 'text/csv;charset=utf-8';
