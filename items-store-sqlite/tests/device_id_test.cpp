// The installation's device id file: reading, creating and racing for it.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "tandrill/base/ids.hpp"
#include "tandrill/store/device_id.hpp"
#include "test_support.hpp"

namespace tandrill::store {
namespace {

using testing::TempDir;

// Exercises load_or_create, which returns the id held in a folder's device-id file or, when there
// is none, writes a new id to a temporary file and publishes that under the final name. The tests
// run it against real folders and look at both the returned result and what is left on disk, since
// a leftover temporary file counts as a failure. A replaceable generator and a replaceable publish
// step let single moments of the sequence be forced. The last test leaves both at their defaults
// and lets real processes compete.
std::vector<std::string> temp_files(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // The trailing hyphen and leading dot keep the published file, plain device-id, out of the
    // list.
    if (name.starts_with(".device-id-")) out.push_back(name);
  }
  return out;
}

// The stream is a temporary, so it is flushed and closed before the function returns and the code
// under test sees the complete content. Binary mode keeps the bytes exactly as given.
void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(DeviceId, EmptyFolderGetsAFreshPrivateId) {
  TempDir tmp;
  // With mask 022 an ordinary 0666 creation would end up as 0644, so the 0600 checked below has to
  // come from the mode the store asks for. The mask belongs to the whole process and is therefore
  // put back right after the call.
  const mode_t old_mask = ::umask(022);
  auto id = device_id::load_or_create(tmp.path());
  ::umask(old_mask);
  ASSERT_TRUE(id) << id.error();
  EXPECT_TRUE(base::ids::is_id(*id)) << *id;
  // The file holds the bare id, without a trailing newline.
  EXPECT_EQ(testing::file_bytes(tmp / "device-id"), *id);
  EXPECT_EQ(testing::mode_of(tmp / "device-id"), 0600u);
  EXPECT_TRUE(temp_files(tmp.path()).empty());
  // The second call finds the file and must read the id back instead of making another.
  EXPECT_EQ(device_id::load_or_create(tmp.path()), *id);
}

TEST(DeviceId, ExistingFileTable) {
  const std::string empty = "The device ID file is empty; remove it to regenerate";
  const std::string invalid = "The device ID file is invalid; remove it to regenerate";
  const std::string not_utf8 = "The device ID file is not valid UTF-8";
  struct Case {
    std::string content;
    std::string id;     // expected id, or
    std::string error;  // expected Io message
  };
  // Surrounding white space is trimmed before the id is judged, so " id\n" gives "id", while a
  // line break left inside, including U+2028 and U+2029, makes it invalid. An existing id need not
  // look like a generated one. Some literals are split because a hex escape would otherwise
  // swallow following letters such as "c" and "d" as more digits.
  const Case cases[] = {
      {" id\n", "id", ""},
      {"\xc2\xa0\xe3\x80\x80" "abc\xc2\x85\r\n", "abc", ""},  // Unicode White_Space, U+0085 included
      {"not-twenty-one", "not-twenty-one", ""},
      {"has inner space", "has inner space", ""},
      {"", "", empty},
      {" \n\t\r ", "", empty},
      {"ab\ncd\n", "", invalid},
      {"ab\rcd", "", invalid},
      {"ab\xe2\x80\xa8" "cd", "", invalid},
      {"ab\xe2\x80\xa9" "cd", "", invalid},
      {"ab\xff", "", not_utf8},
      {"\xc3\x28", "", not_utf8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    TempDir tmp;
    write_file(tmp / "device-id", c.content);
    bool generated = false;
    // The generator records that it ran. A bad file must be reported, never silently replaced by a
    // new id.
    auto id = device_id::load_or_create(tmp.path(), [&] {
      generated = true;
      return base::ids::new_id();
    });
    if (c.error.empty()) {
      EXPECT_EQ(id, c.id);
    } else {
      ASSERT_FALSE(id);
      EXPECT_EQ(id.error(), StoreError::invalid_data(c.error));
      EXPECT_EQ(id.error().display(), "io error: " + c.error);
    }
    EXPECT_FALSE(generated);
    // Reading leaves the file byte for byte as it was, even where the returned id is a trimmed
    // form of it.
    EXPECT_EQ(testing::file_bytes(tmp / "device-id"), c.content);
    EXPECT_TRUE(temp_files(tmp.path()).empty());
  }
}

TEST(DeviceId, FailuresBeforePublishing) {
  {
    // A folder in the way: the read error comes back and no id is made.
    TempDir tmp;
    std::filesystem::create_directory(tmp / "device-id");
    auto id = device_id::load_or_create(tmp.path());
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error(), StoreError::io(std::make_error_code(std::errc::is_a_directory)));
    EXPECT_EQ(id.error().display(), "io error: Is a directory");
    EXPECT_TRUE(temp_files(tmp.path()).empty());
  }
  {
    // The temporary file cannot be created.
    TempDir tmp;
    // The absent device-id alone would just mean that an id has to be made. The parent folder is
    // absent too, and it is not created on the way, so the failure surfaces when the temporary
    // file is opened.
    auto id = device_id::load_or_create(tmp / "missing");
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().io_code(), std::errc::no_such_file_or_directory);
  }
}

TEST(DeviceId, PublishOutcomes) {
  // A constant id makes the temporary file's name predictable, because the id is part of that
  // name.
  const std::string fixed = "FixedIdFixedIdFixedId";
  auto generator = [&] { return fixed; };
  {
    // Another process links its file first: its id wins and our temp file goes.
    TempDir tmp;
    std::string seen_temp;
    // The third argument stands in for the publish step. Writing the final file inside it, just
    // before the real publish, places the rival exactly in the gap between the first look for the
    // file and the link.
    auto id = device_id::load_or_create(tmp.path(), generator,
                                        [&](const std::filesystem::path& temp, const std::filesystem::path& final_path) {
                                          seen_temp = temp.filename().string();
                                          write_file(final_path, "winnerWinnerWinner123\n");
                                          return device_id::publish(temp, final_path);
                                        });
    EXPECT_EQ(seen_temp, ".device-id-" + fixed + ".tmp");
    // The id comes from the winner's file and is trimmed like any other existing id, so the
    // newline written above is gone.
    EXPECT_EQ(id, "winnerWinnerWinner123");
    EXPECT_TRUE(temp_files(tmp.path()).empty());
  }
  {
    TempDir tmp;
    const auto eperm = StoreError::io(std::make_error_code(std::errc::operation_not_permitted));
    auto id = device_id::load_or_create(tmp.path(), generator,
                                        [&](const std::filesystem::path&, const std::filesystem::path&) {
                                          // Fails without touching either path, so removing the
                                          // temporary file is left to load_or_create.
                                          return StoreResult<void>(std::unexpected(eperm));
                                        });
    EXPECT_EQ(id, std::unexpected(eperm));
    EXPECT_EQ(id.error().display(), "io error: Operation not permitted");
    EXPECT_TRUE(temp_files(tmp.path()).empty());
    EXPECT_FALSE(std::filesystem::exists(tmp / "device-id"));
  }
  {
    // A stale temp file of the same name blocks creation; nothing is published.
    TempDir tmp;
    write_file(tmp / (".device-id-" + fixed + ".tmp"), "stale");
    auto id = device_id::load_or_create(tmp.path(), generator);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().io_code(), std::errc::file_exists);
    EXPECT_FALSE(std::filesystem::exists(tmp / "device-id"));
    // Creation is exclusive: the old content is not overwritten, and the cleanup after the failure
    // must not delete a file this call did not create.
    EXPECT_EQ(testing::file_bytes(tmp / (".device-id-" + fixed + ".tmp")), "stale");
  }
}

TEST(DeviceId, ForkedProcessesRacingAllGetTheSameId) {
  TempDir tmp;
  constexpr int kProcesses = 8;
  // This pipe is a starting gate. No byte is ever sent through it; the children wait for end of
  // file, which comes only when no process holds the write end any more. That is why each child
  // closes its own copy first.
  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  std::vector<std::pair<pid_t, int>> children;
  for (int i = 0; i < kProcesses; ++i) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit, so it neither runs the remaining tests nor destroys its copy
    // of tmp, which would otherwise clean up the folder the others still use.
    if (pid == 0) {
      ::close(start[1]);
      ::close(out[0]);
      char go;
      (void)!::read(start[0], &go, 1);  // returns once the parent closes its end
      auto id = device_id::load_or_create(tmp.path());
      // An error is sent back as text, so it shows up in the parent's set instead of being lost
      // with the child.
      const std::string line = id ? *id : "error: " + id.error().display();
      (void)!::write(out[1], line.data(), line.size());
      ::_exit(0);
    }
    ::close(out[1]);
    // The parent's copy of the write end was closed before the next fork, so later children do not
    // inherit it and the read loop below sees end of file once this child exits.
    children.emplace_back(pid, out[0]);
  }
  ::close(start[0]);
  ::close(start[1]);
  std::set<std::string> ids;
  for (auto [pid, fd] : children) {
    std::string got;
    char buf[256];
    // Reads to end of file before waiting for the child, so the whole line is collected however it
    // was split.
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ids.insert(got);
  }
  // One entry means that the eight answers were identical. They could still be eight equal error
  // texts, which the is_id check rules out.
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_TRUE(base::ids::is_id(*ids.begin())) << *ids.begin();
  EXPECT_EQ(testing::file_bytes(tmp / "device-id"), *ids.begin());
  EXPECT_TRUE(temp_files(tmp.path()).empty());
}

}  // namespace
}  // namespace tandrill::store
