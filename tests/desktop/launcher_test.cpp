// The launcher's pieces without a window (ports, paths, the bridge object), and the real
// tintora-desktop program started under a private X server.
#include <httplib.h>

#include "desktop/desktop.hpp"
#include "desktop_support.hpp"

using namespace tintora::desktop;
using namespace desktop_test;

namespace {

// The process id in the name keeps parallel test processes apart, and clearing the folder first
// removes what an earlier process with the same id may have left.
fs::path fresh_dir(const std::string& name) {
    fs::path d =
        fs::temp_directory_path() / ("tintora-desktop-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

fs::path desktop_program() {
    return fs::path(TINTORA_BINARY_DIR) / "src" / "tintora-desktop";
}

}  // namespace

TEST(FindFreePort, SkipsTakenPortsAndFailsWhenAllAreTaken) {
    DesktopLock lock;
    const int first = find_free_port(5400, 50);
    // HeldPort binds without listening, so a connection to the port would be refused and still the
    // search has to count it as taken.
    HeldPort held(first);
    ASSERT_TRUE(held.held());
    EXPECT_GT(find_free_port(first, 50), first);

    // These are exactly the five ports the search below may try, 5460 to 5464. A port some other
    // program owns gives an unheld entry but is taken as well, so held() is not asserted. Growing
    // the vector moves the sockets without closing them.
    std::vector<HeldPort> all;
    for (int p = 5460; p < 5465; ++p) all.emplace_back(p);
    try {
        find_free_port(5460, 5);
        FAIL() << "expected no free port";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No free port found");
    }
}

TEST(WaitForServer, SeesAListeningPortAndGivesUpOnAClosedOne) {
    DesktopLock lock;
    const int port = find_free_port(5400, 50);
    {
        // Leaving this block closes the socket, which turns the same port number into the closed
        // one for the next check.
        HeldPort listening(port);
        listening.listen();
        EXPECT_TRUE(wait_for_server(port, 2s));
    }
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(wait_for_server(port, 700ms));
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(waited, 700ms);
    EXPECT_LT(waited, 3s);

    const auto t1 = std::chrono::steady_clock::now();
    // The callback asks the wait to end: it returns true at once, so a 30 s wait has to come back
    // false within a second.
    EXPECT_FALSE(wait_for_server(port, 30s, [] { return true; }));
    EXPECT_LT(std::chrono::steady_clock::now() - t1, 1s);
}

TEST(DesktopPaths, IconFallsBackToTheLogoAndSplashIsAFileUrl) {
    // The space in the folder name is there for the URL check at the end, where it must come out
    // as %20.
    const fs::path project = fresh_dir("paths") / "with space";
    fs::create_directories(project / "installer");
    // Neither icon file exists yet. The logo's path comes back all the same, so its presence is
    // not a condition.
    DesktopPaths p = desktop_paths(project);
    EXPECT_EQ(p.icon, project / "static" / "images" / "deslogo.png");
    EXPECT_EQ(p.splash_html, project / "desktop" / "splash.html");
    EXPECT_EQ(p.thesis_dir, project / "thesis");
    std::ofstream(project / "installer" / "tintora.ico") << "x";
    EXPECT_EQ(desktop_paths(project).icon, project / "installer" / "tintora.ico");

    const std::string url = file_url(p.splash_html);
    EXPECT_EQ(url.rfind("file:///", 0), 0u) << url;
    EXPECT_NE(url.find("with%20space/desktop/splash.html"), std::string::npos) << url;
}

TEST(DevSwitch, CountsAnywhereAmongTheArguments) {
    struct Case {
        std::vector<const char*> argv;
        bool dev;
    };
    const Case cases[] = {
        {{"tintora-desktop"}, false},
        {{"tintora-desktop", "--dev"}, true},
        {{"tintora-desktop", "--verbose", "--dev", "x"}, true},
        {{"tintora-desktop", "--devtools", "-dev"}, false},
        {{"--dev"}, false},  // the program name is not an argument
    };
    // The rows carry no closing null pointer, so has_dev_switch has to stop at the count it is
    // given. Only a whole argument matches: --devtools and -dev do not.
    for (const auto& c : cases) {
        EXPECT_EQ(has_dev_switch(static_cast<int>(c.argv.size()), c.argv.data()), c.dev)
            << c.argv.size();
    }
}

TEST(Api, DeletesTheThesisFolderAndSaysSoTheSecondTime) {
    const fs::path project = fresh_dir("thesis");
    fs::create_directories(project / "thesis" / "run_1");
    std::ofstream(project / "thesis" / "run_1" / "Data.json") << "{}";
    Api api(1, project / "thesis");
    EXPECT_EQ(api.delete_thesis_database(),
              tintora::Json::parse(
                  R"({"success":true,"message":"Thesis database deleted successfully"})"));
    EXPECT_FALSE(fs::exists(project / "thesis"));
    EXPECT_EQ(
        api.dispatch({{"method", "delete_thesis_database"}, {"args", tintora::Json::array()}}),
        tintora::Json::parse(
            R"({"success":true,"message":"Thesis database folder does not exist"})"));
}

TEST(Api, MalformedCallsComeBackAsRecords) {
    Api api(1, fresh_dir("calls") / "thesis");
    using tintora::Json;
    Json r = api.dispatch({{"method", "save_report"}, {"args", Json::array({42})}});
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["reason"].get<std::string>(), "url_path must be a text");
    // Appended to a host and port, a text starting with @ would turn them into user info and make
    // evil.example the host, so it is refused as a path.
    r = api.dispatch(
        {{"method", "save_report"}, {"args", Json::array({"@evil.example/x", "a.pdf"})}});
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["reason"].get<std::string>(), "not a service path: @evil.example/x");
    r = api.dispatch({{"method", "format_disk"}});
    EXPECT_EQ(r["success"], false);
    EXPECT_EQ(r["error"].get<std::string>(), "unknown bridge method: format_disk");
    r = api.dispatch(Json());
    EXPECT_EQ(r["success"], false);
}

// The real program: with 5199 taken it serves on the next free port and the window shows the
// desktop page from there.
TEST(TintoraDesktop, ServesOnTheFirstFreePortWhenTheFirstIsTaken) {
    DesktopLock lock;
    HeldPort taken(kFirstPort);  // when someone else holds it, it is taken all the same
    // Worked out while the first port is taken and before the program starts, since afterwards the
    // program itself would occupy the port being looked for.
    const int expected = find_free_port(kFirstPort + 1);
    const fs::path dir = fresh_dir("program");
    // The first call to instance() starts the server and sets DISPLAY in this process, which the
    // child inherits, so it has to come before the fork.
    const std::string display = Xvfb::instance().display();
    Child program({desktop_program().string()}, dir);
    ASSERT_TRUE(program.wait_for_output(
        "Desktop page loaded: http://127.0.0.1:" + std::to_string(expected) + "/desktop", 60s))
        << program.out() << program.err();
    httplib::Client client("127.0.0.1", expected);
    auto page = client.Get("/desktop");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    std::this_thread::sleep_for(1500ms);  // let the page finish drawing
    screenshot("program_desktop_page");
    program.stop();
}

TEST(TintoraDesktop, NoFreePortStopsBeforeAnyWindowOpens) {
    DesktopLock lock;
    std::vector<HeldPort> held;
    for (int p = kFirstPort; p < kFirstPort + kPortCount; ++p) held.emplace_back(p);
    const fs::path dir = fresh_dir("noport");
    // An unusable display: had the program got as far as a window, it would fail differently.
    ::setenv("DISPLAY", ":9999", 1);
    Child program({desktop_program().string(), "--dev"}, dir);
    // wait_exit gives -1 for a program still running after 20 s, so a hang fails the check for
    // status 1 too.
    const int status = program.wait_exit(20s);
    ::setenv("DISPLAY", Xvfb::instance().display().c_str(), 1);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(program.err(), "No free port found\n");
    EXPECT_EQ(program.out().find("Tintora Desktop: service"), std::string::npos);
}
