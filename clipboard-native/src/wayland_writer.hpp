#pragma once
// What the program puts on the Wayland clipboard: one persistent
// data-control connection whose dispatch thread serves every paste for as
// long as the writer lives.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "wayland_client.hpp"

namespace tandrill::clipboard_native::wayland {

// The types of one write and their bytes; types may share bytes.
using Offers = std::vector<std::pair<std::string, std::shared_ptr<const std::string>>>;

class Writer {
 public:
  static std::expected<std::unique_ptr<Writer>, Error> start(const EnvView& env);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // A new source offering `offers`, set on `selection`. Answers once the
  // compositor has handled the request, or fails after the 2 s deadline.
  // The source is served until another client takes the selection.
  std::expected<void, std::string> set(linux_clipboard::Selection selection, Offers offers);

 private:
  struct Source;
  struct Send;
  struct Job;

  Writer(std::unique_ptr<Session> session, Fd wake);
  void run();
  void wake();
  void take_job(const std::shared_ptr<Job>& job);
  void serve(std::vector<Send>& sends);
  void end(std::string why);

  static void on_send(void* data, zwlr_data_control_source_v1* source, const char* type, int fd);
  static void on_cancelled(void* data, zwlr_data_control_source_v1* source);
  static void on_data_offer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer);
  static void on_selection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*);
  static void on_finished(void* data, zwlr_data_control_device_v1*);

  std::unique_ptr<Session> session_;
  zwlr_data_control_device_v1* device_ = nullptr;
  Fd wake_;

  // Dispatch thread only.
  OfferBook offers_;
  std::list<std::unique_ptr<Source>> sources_;
  std::vector<Send>* sends_ = nullptr;
  bool device_finished_ = false;

  std::mutex mutex_;
  std::condition_variable answered_;
  std::deque<std::shared_ptr<Job>> jobs_;
  bool stopping_ = false;
  std::optional<std::string> ended_;

  std::thread thread_;
};

}  // namespace tandrill::clipboard_native::wayland
