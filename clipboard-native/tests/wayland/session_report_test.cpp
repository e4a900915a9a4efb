// The session report inside a real compositor that offers data control.
#include <gtest/gtest.h>

#include "tandrill/clipboard_native/linux_session.hpp"

namespace {

using namespace tandrill::clipboard_native;
using namespace tandrill::clipboard_native::linux_session;

TEST(SessionReport, OnSwayCaptureIsAvailable) {
  const Support s = detect_current();
  EXPECT_EQ(s.session, Session::Wayland);
  EXPECT_EQ(s.capture.status, Status::Available) << tandrill::base::json::write(s.capture.to_json());
  EXPECT_EQ(s.copy.status, Status::Available);
  // sway names no desktop the report knows, and no portal runs here.
  EXPECT_EQ(s.portals, std::nullopt);
  EXPECT_EQ(s.paste.status, Status::Unavailable);
}

}  // namespace
