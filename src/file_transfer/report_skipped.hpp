#pragma once
// Telling the front end that a capture left files out.

#include "local_items/changes.hpp"
#include "tandrill/clipboard_native/files.hpp"
#include "tandrill/shell/app.hpp"

namespace tandrill::file_transfer {

inline constexpr std::string_view kFileSkippedEvent = "fileSkipped";

// Emits "fileSkipped" with the counts to every window when any is not zero.
// A failed emit is logged; the capture goes on.
void report_skipped(shell::App& app, const clipboard_native::files::Skipped& counts,
                    const local_items::Emitter& emit = local_items::app_emitter());

}  // namespace tandrill::file_transfer
