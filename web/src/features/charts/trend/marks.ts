/**
 * Marks a step of the chart's load or drawing, read by the e2e timing checks. Only the latest
 * mark of a name is kept: the chart reloads at every sampling tick, and the page's performance
 * timeline keeps every entry for the life of the page.
 */
export function markLatest(name: `trend-${string}`): void {
  performance.clearMarks(name);
  performance.mark(name);
}
