/*
 * Exports samples or motion events as CSV, to a given output or to a file chosen in a save dialog.
 * The arguments become one SQL statement with its bound values; its rows pass through a column
 * table into CsvWriter's buffer, which is written out in pieces of about a megabyte. The dialog
 * path prepares the statement twice: one step before the dialog tells whether there is anything to
 * export, and a second run does the writing. The lock is released in between, so the file holds
 * the data as of the second run.
 */
#include "db/csv_export.h"

#include <charconv>
#include <vector>

#include "common/atomic_file.h"
#include "common/text.h"
#include "db/device_filter.h"
#include "db/open_files.h"
#include "db/texts.h"

namespace collector::db {
namespace {

// The UTF-8 mark by which spreadsheet programs recognise the encoding.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// Checked after whole rows only, so the buffer can grow past this by the length of a row.
constexpr std::size_t kFlushBytes = 1 << 20;

// Time bounds compared with the stored texts, both ends included; none for "all".
struct TimeBounds {
  std::string lower;
  std::string upper;
};

// The comparison is between texts, so it relies on stored times of the form YYYY-MM-DD HH:MM:SS.
// The single day 2024-03-01 becomes '2024-03-01 00:00:00' to '2024-03-01 23:59:59'.
std::optional<TimeBounds> time_bounds(const ExportFilter& filter) {
  switch (filter.kind) {
    case ExportFilter::Kind::kAll: return std::nullopt;
    case ExportFilter::Kind::kSingle: return TimeBounds{filter.date + " 00:00:00", filter.date + " 23:59:59"};
    case ExportFilter::Kind::kRange: return TimeBounds{filter.from + " 00:00:00", filter.to + " 23:59:59"};
  }
  return std::nullopt;
}

// The values must stand in the order of the question marks in the text, because they are bound by
// position from 1.
struct ExportStatement {
  std::string sql;
  std::vector<std::string> values;  // the bounds, then the device ids
};

ExportStatement motion_statement(const ExportSource& source, const ExportDevicesArgs& args) {
  const std::optional<TimeBounds> bounds = time_bounds(args.filter);
  const DeviceIdClause devices = device_id_in_clause("e", args.device_ids);
  // A missing, zero or negative minimum becomes 0; a minimum of 5 gives `laps_sum >= 5`. The
  // number is an integer written into the text, so it takes no place among the bound values.
  const std::int64_t threshold = args.min_laps && *args.min_laps > 0 ? *args.min_laps : 0;
  ExportStatement out;
  // The left join keeps events of devices without a profile, and COALESCE then shows the id as the
  // name.
  out.sql = "SELECT e.device_id, COALESCE(p.name, e.device_id), e.start_at, e.end_at, e.laps_sum, e.duration_sec\nFROM " +
            std::string(source.events_table) + " e\nLEFT JOIN " + std::string(source.profiles_table) +
            " p ON p.device_id = e.device_id WHERE e.closed = 1 AND e.laps_sum >= " + std::to_string(threshold);
  if (bounds) {
    out.sql += " AND e.start_at >= ? AND e.start_at <= ?";
    out.values = {bounds->lower, bounds->upper};
  }
  out.sql += devices.condition + " ORDER BY e.start_at ASC, e.device_id ASC";
  out.values.insert(out.values.end(), devices.values.begin(), devices.values.end());
  return out;
}

ExportStatement trend_statement(const ExportSource& source, const ExportDevicesArgs& args) {
  const std::optional<TimeBounds> bounds = time_bounds(args.filter);
  const DeviceIdClause devices = device_id_in_clause("s", args.device_ids);
  ExportStatement out;
  std::string condition;
  // The device condition begins with AND, so it needs a WHERE before it; 1=1 provides one whether
  // or not there are time bounds. With neither filter the clause is left out.
  if (bounds || !devices.condition.empty()) {
    condition = " WHERE 1=1";
    if (bounds) {
      condition += " AND s.recorded_at >= ? AND s.recorded_at <= ?";
      out.values = {bounds->lower, bounds->upper};
    }
    condition += devices.condition;
    out.values.insert(out.values.end(), devices.values.begin(), devices.values.end());
  }
  const std::string from = "\nFROM " + std::string(source.samples_table) + " s\nLEFT JOIN " +
                           std::string(source.profiles_table) + " p ON p.device_id = s.device_id";
  if (!args.merge_by_hour) {
    // Both forms of the query answer six columns in the same order, so kTrendColumns and the
    // header serve either one.
    out.sql = "SELECT s.recorded_at, s.device_id, COALESCE(p.name, s.device_id), s.incremental, s.today_count, "
              "s.speed" + from + condition + " ORDER BY s.recorded_at ASC, s.device_id ASC";
  } else {
    // Cuts the time to its hour: '2024-03-01 22:14:05' gives '2024-03-01 22' and then '2024-03-01
    // 22:00:00'. The speed of such a row is the hour's laps divided by 60, so 90 laps are written
    // as 1.50.
    const std::string hour = "substr(s.recorded_at, 1, 13) || ':00:00'";
    out.sql = "SELECT " + hour +
              ", s.device_id, COALESCE(p.name, s.device_id),\n  SUM(s.incremental), MAX(s.today_count), "
              "CAST(SUM(s.incremental) AS REAL) / 60.0" + from + condition + " GROUP BY " + hour +
              ", s.device_id ORDER BY " + hour + " ASC, s.device_id ASC";
  }
  return out;
}

template <class T>
void append_number(std::string& line, T value) {
  // A 64-bit integer needs at most 20 characters. to_chars adds no terminating zero, so the text
  // is appended up to the returned end.
  char buffer[64];
  line.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

// Two decimals, rounded to the nearest hundredth of the exact binary value (ties to even), never
// in exponent form and independent of the process locale.
void append_speed(std::string& line, double speed) {
  // The largest double has 309 digits before the point; with sign, point and two decimals that is
  // 313 characters. A tie such as 0.125 is written as 0.12.
  char buffer[400];
  line.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, speed, std::chars_format::fixed, 2).ptr);
}

// Quotes a cell only if it holds a comma, a quote or a line break, and doubles the quotes inside:
// Wheel "one" becomes "Wheel ""one""".
void append_cell(std::string& line, std::string_view cell) {
  if (cell.find_first_of(",\"\r\n") == std::string_view::npos) {
    line += cell;
    return;
  }
  line += '"';
  for (const char c : cell) {
    if (c == '"') line += '"';
    line += c;
  }
  line += '"';
}

// Lines into `out`: the mark and the header with the first row, CR LF between lines.
class CsvWriter {
 public:
  // Keeps a reference and a span, so the output and the header texts must outlive the writer.
  CsvWriter(CsvOut& out, std::span<const std::string_view> header) : out_(out), header_(header) {}

  // The line of the next row: cells are appended to the returned text.
  std::string& next_line() {
    // The header waits for the first row, so a result without rows leaves the output untouched and
    // `started` can tell the caller so.
    if (!started_) {
      started_ = true;
      buffer_ += kByteOrderMark;
      for (std::size_t i = 0; i < header_.size(); ++i) {
        if (i > 0) buffer_ += ',';
        append_cell(buffer_, header_[i]);
      }
    }
    // The break goes before a row instead of after it, so the last line ends without one.
    buffer_ += "\r\n";
    return buffer_;
  }

  // Call this between rows: the text returned by `next_line` is this same buffer, which a flush
  // empties.
  Status flush_if_full() { return buffer_.size() >= kFlushBytes ? flush() : Status{}; }
  Status flush() {
    if (buffer_.empty()) return {};
    COLLECTOR_TRY_STATUS(out_.write(buffer_));
    buffer_.clear();
    return {};
  }
  bool started() const { return started_; }

 private:
  CsvOut& out_;
  std::span<const std::string_view> header_;
  std::string buffer_;
  bool started_ = false;
};

// One CSV column: where its value sits in the statement's row and how it is written.
enum class CellKind { kText, kInteger, kSpeed };
// The index is the position in the SELECT list, while the order of the array is the order in the
// file; the header texts must follow the array.
struct CsvColumn {
  int index;
  CellKind kind;
};

// The name (2) is written before the id (1), although the statement selects them the other way
// round.
constexpr CsvColumn kTrendColumns[] = {{0, CellKind::kText},    {2, CellKind::kText},    {1, CellKind::kText},
                                       {3, CellKind::kInteger}, {4, CellKind::kInteger}, {5, CellKind::kSpeed}};
constexpr CsvColumn kMotionColumns[] = {{1, CellKind::kText}, {0, CellKind::kText},    {2, CellKind::kText},
                                        {3, CellKind::kText}, {4, CellKind::kInteger}, {5, CellKind::kInteger}};

// The text view is copied into the line at once, before the next step can invalidate it. A value
// that cannot be read as the column's kind ends the export with that error.
Status append_column(std::string& line, const sql::Statement& stmt, const CsvColumn& column) {
  switch (column.kind) {
    case CellKind::kText: append_cell(line, COLLECTOR_TRY(stmt.column_text_view(column.index))); break;
    case CellKind::kInteger: append_number(line, COLLECTOR_TRY(stmt.column_int64(column.index))); break;
    case CellKind::kSpeed: append_speed(line, COLLECTOR_TRY(stmt.column_double(column.index))); break;
  }
  return {};
}

Status write_rows(sql::Statement& stmt, CsvWriter& csv, std::span<const CsvColumn> columns) {
  while (COLLECTOR_TRY(stmt.step())) {
    std::string& line = csv.next_line();
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (i > 0) line += ',';
      // A failure here leaves half a row in the buffer. It is not written, because
      // write_export_csv returns before its last flush.
      COLLECTOR_TRY_STATUS(append_column(line, stmt, columns[i]));
    }
    COLLECTOR_TRY_STATUS(csv.flush_if_full());
  }
  return {};
}

// The temporary file that becomes the chosen file.
class FdOut final : public CsvOut {
 public:
  // The descriptor is borrowed: whoever opened it also closes it.
  explicit FdOut(int fd) : fd_(fd) {}
  Status write(std::string_view bytes) override { return write_all(fd_, bytes); }

 private:
  int fd_;
};

Result<sql::Statement> prepare_export(sql::Database& db, const ExportSource& source, const ExportDevicesArgs& args) {
  const ExportStatement statement =
      args.data_type == ExportDataType::kMotion ? motion_statement(source, args) : trend_statement(source, args);
  auto stmt = COLLECTOR_TRY(db.prepare(statement.sql));
  COLLECTOR_TRY_STATUS(bind_texts(stmt, 1, statement.values));
  return stmt;
}

std::string_view empty_text(const ExportSource& source, const ExportDevicesArgs& args) {
  return args.data_type == ExportDataType::kMotion ? source.empty_motion_text : source.empty_trend_text;
}

ports::SaveDialogRequest dialog_request(const ExportDialog& dialog_texts, ExportDataType type) {
  ports::SaveDialogRequest request;
  request.title = dialog_texts.title;
  request.filters.push_back({std::string(texts::kExportFilterName), {std::string(texts::kExportFilterExtension)}});
  request.proposed_name = type == ExportDataType::kMotion ? dialog_texts.motion_file_name : dialog_texts.trend_file_name;
  return request;
}

}  // namespace

// Built on first use and kept until the program ends, so the reference can be held freely.
const ExportSource& live_export_source() {
  static const ExportSource source{"pelmora_device_samples", "pelmora_device_profiles", "pelmora_motion_events",
                                   texts::kTrendExportEmpty, texts::kMotionExportEmpty};
  return source;
}

const ExportDialog& live_export_dialog() {
  static const ExportDialog dialog{texts::kExportDialogTitle, texts::kTrendExportFileName,
                                   texts::kMotionExportFileName};
  return dialog;
}

// Statement, header and column table are all chosen by the same data type and must agree in number
// and order of columns. An export without rows fails with its own text, having written nothing.
Status write_export_csv(sql::Database& db, const ExportSource& source, const ExportDevicesArgs& args, CsvOut& out) {
  const bool motion = args.data_type == ExportDataType::kMotion;
  auto stmt = COLLECTOR_TRY(prepare_export(db, source, args));
  CsvWriter csv(out, motion ? std::span<const std::string_view>(texts::kMotionExportHeader)
                            : std::span<const std::string_view>(texts::kTrendExportHeader));
  COLLECTOR_TRY_STATUS(write_rows(stmt, csv, motion ? std::span<const CsvColumn>(kMotionColumns)
                                                   : std::span<const CsvColumn>(kTrendColumns)));
  if (!csv.started()) return fail(std::string(empty_text(source, args)));
  // Writes what remains below the flush limit; for a small export this is the only write.
  return csv.flush();
}

// Answers the chosen path, or none when the user cancels, which is not an error. `lock` is called
// twice, before and after the dialog.
Result<std::optional<std::string>> export_csv_with_dialog(const LockConnection& lock,
                                                          const ExportSource& source, const ExportDialog& dialog_texts,
                                                          const ExportDevicesArgs& args, ports::SaveDialog& dialog,
                                                          std::span<const std::filesystem::path> own_files) {
  std::vector<std::filesystem::path> protected_files(own_files.begin(), own_files.end());
  {
    auto db = COLLECTOR_TRY(lock());
    // Only the first row is tried, so an empty export is reported without opening the dialog. The
    // statement is declared after the guard and therefore destroyed before the lock is released.
    auto first = COLLECTOR_TRY(prepare_export(*db, source, args));
    if (!COLLECTOR_TRY(first.step())) return fail(std::string(empty_text(source, args)));
    // The database's own files join the caller's list, so that the target is checked against both
    // before anything is written.
    const auto own = database_files(db->file_name());
    protected_files.insert(protected_files.end(), own.begin(), own.end());
  }
  // The lock is free again: the database stays usable while the user chooses a file.
  const std::optional<std::filesystem::path> chosen = dialog.choose_save_path(dialog_request(dialog_texts, args.data_type));
  if (!chosen || chosen->empty()) return std::optional<std::string>();
  const auto target = COLLECTOR_TRY(check_save_target(*chosen, protected_files));
  // Written straight into the temporary file that becomes the target, so the export needs room on
  // the target's disk only.
  COLLECTOR_TRY_STATUS(replace_file_through(target, [&](int fd) -> Status {
    // The lock is taken again and held until the last row is written. If the rows were deleted
    // while the dialog was open, write_export_csv fails here with the empty text.
    auto db = COLLECTOR_TRY(lock());
    FdOut out(fd);
    return write_export_csv(*db, source, args, out);
  }));
  // A path need not be valid UTF-8, so the answer is a repaired copy; the file itself was written
  // through `target`.
  return std::optional<std::string>(repair_utf8(chosen->string()));
}

Result<std::optional<std::string>> export_devices_save_as(DbState& state, const ExportDevicesArgs& args,
                                                          ports::SaveDialog& dialog,
                                                          std::span<const std::filesystem::path> own_files) {
  // Captures `state` by reference, which is enough because the function is used only during this
  // call.
  const LockConnection lock = [&] { return state.conn.lock(LiveConnection::Use::kRead); };
  return export_csv_with_dialog(lock, live_export_source(), live_export_dialog(), args, dialog, own_files);
}

}  // namespace collector::db
