/*
 * Sends the front end an event with the counts of files left out, and logs a failed send instead
 * of returning it.
 */
#include "file_transfer/report_skipped.hpp"

#include "tandrill/base/log.hpp"

namespace tandrill::file_transfer {

void report_skipped(shell::App& app, const clipboard_native::files::Skipped& counts,
                    const local_items::Emitter& emit) {
  if (!counts.any()) return;
  if (auto r = emit(app, kFileSkippedEvent, clipboard_native::files::to_json(counts)); !r)
    base::log::error("tandrill::file_transfer", "Skipped files event failed: " + r.error());
}

}  // namespace tandrill::file_transfer
