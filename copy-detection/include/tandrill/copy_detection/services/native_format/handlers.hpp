/*
 * Declares one handler class for each supported format by expanding a single macro. A module
 * differs from the others only in its namespace, so callers name a class as plain_text::Handler or
 * figma::Handler through the common FormatHandler interface. The four overrides are declared here
 * and need a definition in each module.
 */
#pragma once
// The nine built-in handlers, one module each.

#include <span>
#include <string>
#include <string_view>

#include "tandrill/copy_detection/services/native_format/contract.hpp"

// The argument becomes the namespace name, so it must be a valid identifier. The class has no
// fields, which keeps it stateless as the contract asks.
#define TANDRILL_NATIVE_FORMAT_HANDLER(module)                                                              \
  namespace tandrill::copy_detection::services::native_format::module {                                    \
  class Handler final : public contract::FormatHandler {                                                   \
   public:                                                                                                 \
    std::string_view id() const override;                                                                  \
    std::span<const std::string_view> depends_on() const override;                                         \
    bool matches(std::span<const std::string> types, std::span<const contract::NativeFlavor> formats) const \
        override;                                                                                          \
    void capture(contract::CaptureContext& context) const override;                                        \
  };                                                                                                       \
  }

// The macro is undefined after the last use, so it does not leak into files that include this
// header.
TANDRILL_NATIVE_FORMAT_HANDLER(plain_text)
TANDRILL_NATIVE_FORMAT_HANDLER(image)
TANDRILL_NATIVE_FORMAT_HANDLER(html)
TANDRILL_NATIVE_FORMAT_HANDLER(rtf)
TANDRILL_NATIVE_FORMAT_HANDLER(tsv_table)
TANDRILL_NATIVE_FORMAT_HANDLER(excalidraw)
TANDRILL_NATIVE_FORMAT_HANDLER(office_word)
TANDRILL_NATIVE_FORMAT_HANDLER(office_excel)
TANDRILL_NATIVE_FORMAT_HANDLER(figma)

#undef TANDRILL_NATIVE_FORMAT_HANDLER
