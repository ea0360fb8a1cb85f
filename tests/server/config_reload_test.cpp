// PUT /file in process, where the shared state can be looked at: the
// configuration reload after a save of quillmote.toml (what is in force and
// what is broadcast, on success and on failure) and the RecentWrites record
// made before each write. The process works inside a temporary project
// directory, as `open` does while serving.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "renderer_core/font_resources.hpp"
#include "server/http/listener.hpp"
#include "server/project_server/auth.hpp"
#include "server/project_server/project_files.hpp"
#include "server/project_server/project_routes.hpp"
#include "server/runtime/runtime.hpp"
#include "support/files.hpp"
#include "support/http_client.hpp"
#include "support/render_context.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace http = server::http;

class ConfigReload : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_dir_ = fs::current_path();
    project_ = fs::canonical(tmp_.path());
    std::ofstream(project_ / "quillmote.toml") << "fps = 30\n";
    fs::create_directories(project_ / "scenes");
    fs::current_path(project_);

    auto rt = server::Runtime::build({.worker_threads = 2});
    ASSERT_TRUE(rt.ok());
    runtime_ = std::move(rt).value();
    server::ProjectConfig initial;
    initial.fps = 30;
    state_ = std::make_unique<server::AppState>(initial, "t");
    auto router = std::make_shared<http::Router>();
    server::ProjectRoutes(*router, *state_)
        .put("/file", server::write_file_handler)
        .guard(server::auth_middleware);
    auto listener = http::Listener::bind_loopback(0, runtime_->executor());
    ASSERT_TRUE(listener.ok());
    port_ = listener->port();
    auto run = [listener = std::make_shared<http::Listener>(std::move(listener).value()),
                router]() -> asio::awaitable<void> {
      co_await http::serve_http(std::move(*listener), router);
    };
    server::spawn(std::move(run));
  }
  void TearDown() override {
    runtime_.reset();
    fs::current_path(previous_dir_);
  }

  qm_test::HttpResponse put(const std::string& path, const std::string& body) {
    return qm_test::http_request(port_, "PUT", "/file?token=t&path=" + path, {}, body);
  }

  qm_test::TempDir tmp_;
  fs::path previous_dir_;
  fs::path project_;
  std::unique_ptr<server::Runtime> runtime_;
  std::unique_ptr<server::AppState> state_;
  std::uint16_t port_ = 0;
};

TEST_F(ConfigReload, ASavedConfigurationIsPutInForceAndBroadcast) {
  auto rx = state_->subscribe_configs();
  fs::create_directories(project_ / "fonts");
  ASSERT_EQ(put("quillmote.toml", "fps = 12\nprologue = \"pro.py\"\nfont_directories = [\"fonts\"]\n").status,
            204);
  const server::ProjectConfig now = state_->config();
  EXPECT_EQ(now.fps, 12u);
  EXPECT_EQ(now.prologue, "pro.py");
  auto sent = rx.try_recv();
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(*sent.value, now);
  EXPECT_EQ(rx.try_recv().status, server::RecvStatus::Empty);  // once
  // A relative font directory names the project's own.
  const auto loaded = state_->render()->fonts().loaded_dirs();
  EXPECT_NE(std::find(loaded.begin(), loaded.end(), project_ / "fonts"), loaded.end());

  // A save of the name in another directory reloads the project's file.
  std::ofstream(project_ / "quillmote.toml") << "fps = 48\n";
  ASSERT_EQ(put("scenes/quillmote.toml", "fps = 5\n").status, 204);
  EXPECT_EQ(state_->config().fps, 48u);
  EXPECT_EQ(rx.try_recv().value->fps, 48u);
}

TEST_F(ConfigReload, AFailedReloadKeepsTheOldConfigurationAndSendsNothing) {
  auto rx = state_->subscribe_configs();
  const server::ProjectConfig before = state_->config();
  for (const std::string text : {"fps = [\n", "fps = \"fast\"\n", "fps = 24.5\n"}) {
    qm_test::HttpResponse r = put("quillmote.toml", text);
    EXPECT_EQ(r.status, 422) << text;
    // The reader's own message, and the file is saved all the same.
    EXPECT_EQ(r.body, server::ProjectConfig::load("quillmote.toml").error().message) << text;
    EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(qm_test::read_file(project_ / "quillmote.toml"), text);
    EXPECT_EQ(state_->config(), before);
    EXPECT_EQ(rx.try_recv().status, server::RecvStatus::Empty) << text;
  }
  // The next good save puts it right.
  ASSERT_EQ(put("quillmote.toml", "fps = 60\n").status, 204);
  EXPECT_EQ(state_->config().fps, 60u);
  EXPECT_EQ(rx.try_recv().value->fps, 60u);
}

TEST_F(ConfigReload, SavesAreRecordedBeforeTheyAreWritten) {
  // A save records the file and the hidden file it is written through
  // (beside it, renamed over it).
  ASSERT_EQ(put("scenes/a.qmpy", "1").status, 204);
  const auto first = state_->recorded_saves();
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(first.count(project_ / "scenes" / "a.qmpy"), 1u);
  const fs::path hidden = std::find_if(first.begin(), first.end(), [&](const auto& record) {
                            return record.first != project_ / "scenes" / "a.qmpy";
                          })->first;
  EXPECT_EQ(hidden.parent_path(), project_ / "scenes");
  EXPECT_EQ(hidden.filename().native().front(), '.');
  EXPECT_FALSE(fs::exists(hidden));

  // The same file by other spellings is the same key, with the later time;
  // its hidden file is a new one.
  ASSERT_EQ(put(".%2Fscenes%5C.%5Ca.qmpy", "2").status, 204);
  const auto second = state_->recorded_saves();
  ASSERT_EQ(second.size(), 3u);
  EXPECT_GT(second.at(project_ / "scenes" / "a.qmpy"), first.at(project_ / "scenes" / "a.qmpy"));

  // A link in the directory part is resolved; one in the last is not.
  fs::create_directory_symlink(project_ / "scenes", project_ / "alias");
  ASSERT_EQ(put("alias/b.qmpy", "b").status, 204);
  EXPECT_EQ(state_->recorded_saves().count(project_ / "scenes" / "b.qmpy"), 1u);

  // A failed write keeps its record; a missing directory records nothing.
  fs::create_directory(project_ / "scenes" / "dir.qmpy");
  EXPECT_EQ(put("scenes/dir.qmpy", "x").status, 500);
  EXPECT_EQ(state_->recorded_saves().count(project_ / "scenes" / "dir.qmpy"), 1u);
  const std::size_t recorded = state_->recorded_saves().size();
  EXPECT_EQ(put("nodir/c.qmpy", "x").status, 500);
  EXPECT_EQ(put("..%2Fc.qmpy", "x").status, 400);
  EXPECT_EQ(state_->recorded_saves().size(), recorded);

  // The configuration is recorded like any other save.
  ASSERT_EQ(put("quillmote.toml", "fps = 30\n").status, 204);
  EXPECT_EQ(state_->recorded_saves().count(project_ / "quillmote.toml"), 1u);
}

// A save that cannot be written completely (here the file size limit stands
// in for a full disk) answers with the system's text and leaves the previous
// text in place, with no hidden file behind. A link is saved through.
TEST_F(ConfigReload, ACutShortSaveKeepsThePreviousText) {
  const fs::path file = project_ / "scenes" / "keep.qmpy";
  std::ofstream(file) << "previous text";
  fs::permissions(file, fs::perms(0640));
  fs::create_symlink(file, project_ / "scenes" / "link.qmpy");

  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  void (*old_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const qm_test::HttpResponse cut = put("scenes/keep.qmpy", std::string(10000, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(cut.status, 500);
  EXPECT_EQ(cut.body, "File too large (os error 27)");
  EXPECT_EQ(qm_test::read_file(file), "previous text");
  EXPECT_EQ(qm_test::files_in(project_ / "scenes"), (std::set<std::string>{"keep.qmpy", "link.qmpy"}));

  ASSERT_EQ(put("scenes/link.qmpy", "new text").status, 204);
  EXPECT_TRUE(fs::is_symlink(project_ / "scenes" / "link.qmpy"));
  EXPECT_EQ(qm_test::read_file(file), "new text");
  EXPECT_EQ(fs::status(file).permissions(), fs::perms(0640));
}

}  // namespace
