#pragma once

#include "tandrill/clipboard_native/env.hpp"

namespace tandrill::clipboard_native::concealed {

// True when the copy must not be recorded: the password-manager marker says
// "secret", or the marker could not be read.
bool clipboard_is_concealed(const EnvView& env = EnvView::process());

}  // namespace tandrill::clipboard_native::concealed
