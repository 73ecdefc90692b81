#include "qf/testkit/chromium.hpp"

#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace qf::testkit {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The stub objects share window properties, so the bare names `calls`, `library` and `details` in
// the functions mean the values reset() last assigned. reset() runs at the end of the script
// because it writes to collectionStore, which must exist by then. allApps is a getter since
// RemoveShortcut replaces the library array, and a stored reference would go stale. With
// addShortcutResult undefined, the first two shortcuts get ids 3000000001 and 3000000002; set to
// 0, the call is recorded and returns 0 but adds no entry.
constexpr std::string_view kStubPage = R"HTML(<!doctype html>
<html><head><title>SharedJSContext</title></head><body><script>
// The client's library as its stores show it: `library` the entries of
// appStore.allApps, `details` what appDetailsStore gives per app id. The
// SteamClient calls are recorded in `calls` and change both as the client
// does: an added shortcut appears, a removed one goes, a setter sets.
// `refusals` names the calls the client refuses: "ignore" (recorded, no
// effect) or "throw".
window.reset = () => {
  window.calls = [];
  window.refusals = {};
  window.library = [];
  window.details = {};
  window.overviews = {};
  window.installInfo = undefined;
  window.onInstallUrl = undefined;
  window.addShortcutResult = undefined;
  window.nextAppId = 3000000001;
  window.collectionStore.userCollections = [];
  return true;
};
const rec = (name) => (...args) => { calls.push([name, ...args]); };
// Records the call; whether it may go on (false: the client ignores it).
const admit = (name, args) => {
  calls.push([name, ...args]);
  if (refusals[name] === "throw") throw new Error(name + " refused");
  return refusals[name] !== "ignore";
};
const recAsync = (name) => async (...args) => { calls.push([name, ...args]); };
window.SteamClient = {
  Apps: {
    AddShortcut: async (...args) => {
      calls.push(["AddShortcut", ...args]);
      const id = addShortcutResult !== undefined ? addShortcutResult : nextAppId++;
      if (id) {
        library.push({appid: id, app_type: 1073741824, display_name: args[0]});
        details[id] = {strShortcutExe: '"' + args[1] + '"', strLaunchOptions: ""};
        overviews[id] = {appid: id};
      }
      return id;
    },
    RemoveShortcut: async (id) => {
      if (!admit("RemoveShortcut", [id])) return;
      library = library.filter((a) => a.appid !== id);
      delete details[id];
      delete overviews[id];
    },
    SetShortcutName: (id, name) => {
      if (!admit("SetShortcutName", [id, name])) return;
      for (const a of library) if (a.appid === id) a.display_name = name;
    },
    SetShortcutExe: (id, exe) => {
      if (!admit("SetShortcutExe", [id, exe])) return;
      if (details[id]) details[id].strShortcutExe = exe;
    },
    SetShortcutStartDir: rec("SetShortcutStartDir"),
    SetShortcutLaunchOptions: (id, options) => {
      if (!admit("SetShortcutLaunchOptions", [id, options])) return;
      if (details[id]) details[id].strLaunchOptions = options;
    },
    SpecifyCompatTool: (id, tool) => {
      calls.push(["SpecifyCompatTool", id, tool]);
      if (details[id]) details[id].strCompatToolName = tool;
    },
    SetThirdPartyControllerConfiguration: rec("SetThirdPartyControllerConfiguration"),
    ClearCustomArtworkForApp: recAsync("ClearCustomArtworkForApp"),
    SetCustomArtworkForApp: recAsync("SetCustomArtworkForApp"),
    SetShortcutIcon: rec("SetShortcutIcon"),
  },
  Installs: {
    GetInstallManagerInfo: async () => installInfo,
    CancelInstall: rec("CancelInstall"),
    SetInstallFolder: rec("SetInstallFolder"),
    ContinueInstall: rec("ContinueInstall"),
  },
  URL: {
    ExecuteSteamURL: (url) => { calls.push(["ExecuteSteamURL", url]); if (onInstallUrl) onInstallUrl(url); },
  },
};
window.appStore = {
  get allApps() { return library; },
  GetAppOverviewByAppID: (id) => overviews[id],
};
window.appDetailsStore = {
  RequestAppDetails: async (id) => { calls.push(["RequestAppDetails", id]); },
  GetAppDetails: (id) => details[id],
};
window.collectionStore = {
  userCollections: [],
  NewUnsavedCollection: (name, filter, apps) => {
    calls.push(["NewUnsavedCollection", name, filter === undefined, apps.map((a) => a.appid)]);
    return {displayName: name};
  },
  SaveCollection: async (c) => { calls.push(["SaveCollection", c.displayName]); },
};
// A user collection; `shape` "list" keeps its apps as an array of
// overviews instead of a map by app id.
window.makeCollection = (name, ids, shape) => {
  const list = shape === "list";
  const c = {
    displayName: name,
    apps: list ? (ids || []).map((id) => ({appid: id})) : new Map((ids || []).map((id) => [id, {appid: id}])),
    AsDragDropCollection: () => ({
      AddApps: (apps) => {
        if (!admit("AddApps", [name, apps.map((a) => a.appid)])) return;
        for (const a of apps) {
          if (!list) c.apps.set(a.appid, a);
          else if (!c.apps.some((x) => x.appid === a.appid)) c.apps.push(a);
        }
      },
      RemoveApps: (apps) => {
        if (!admit("RemoveApps", [name, apps.map((a) => a.appid)])) return;
        for (const a of apps) {
          if (!list) c.apps.delete(a.appid);
          else c.apps = c.apps.filter((x) => x.appid !== a.appid);
        }
      },
    }),
    Save: async () => { calls.push(["Save", name]); },
  };
  collectionStore.userCollections.push(c);
  return true;
};
reset();
</script></body></html>
)HTML";

}  // namespace

// The paths are tried in order and the first that exists wins. An empty result is how start()
// learns that no browser can be run.
std::optional<fs::path> chromium_binary() {
    for (const char* p : {"/usr/lib/chromium/chromium-headless-shell", "/usr/lib/chromium-headless-shell/chromium-headless-shell"}) {
        if (fs::exists(p)) return fs::path(p);
    }
    return std::nullopt;
}

// The view points at a literal with static storage, so it stays valid for the whole program.
std::string_view steam_client_stub_page() { return kStubPage; }

HeadlessChromium::HeadlessChromium() : dir_("qf-chromium") {}

// child_ is empty when start() gave up before or at the spawn, and there is then nothing to end.
// Otherwise wait() follows the signal so that the process is reaped, and dir_, being a member, is
// destroyed only after this body, when the browser no longer uses it.
HeadlessChromium::~HeadlessChromium() {
    if (child_) {
        ::kill(child_->pid(), SIGTERM);
        (void)child_->wait();
    }
}

std::unique_ptr<HeadlessChromium> HeadlessChromium::start(std::string_view page_html, const ReadyProbe& ready,
                                                          std::string& why) {
    auto binary = chromium_binary();
    if (!binary) {
        why = "chromium-headless-shell is not installed (scripts/install-deps installs it)";
        return nullptr;
    }
    auto c = std::unique_ptr<HeadlessChromium>(new HeadlessChromium());
    const fs::path page = c->dir_.path() / "client.html";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the browser is spawned to read the page.
    std::ofstream(page) << page_html;
    const fs::path profile = c->dir_.path() / "profile";
    // Port 0 lets the browser take a free port, so parallel tests do not collide. It writes the
    // number to DevToolsActivePort in the user data directory, which is why the profile has to be
    // at a known path.
    qf::process::Command cmd{binary->string(),
                             {"--no-sandbox", "--headless", "--disable-gpu", "--no-first-run",
                              "--disable-background-networking", "--disable-component-update", "--disable-sync",
                              "--log-level=3", "--remote-debugging-port=0", "--user-data-dir=" + profile.string(),
                              "file://" + page.string()}};
    auto child = qf::process::Child::spawn(cmd, false, false);
    if (!child) {
        why = "chromium did not start: " + child.error().to_string();
        return nullptr;
    }
    // From here on c owns the process, so each later return of nullptr also stops the browser
    // through the destructor.
    c->child_.emplace(std::move(*child));
    const fs::path port_file = profile / "DevToolsActivePort";
    // Up to 300 rounds with 100 ms between them, about 30 seconds for the port file to appear.
    for (int i = 0; i < 300; ++i) {
        std::ifstream in(port_file);
        std::string port;
        // The port is the first line of the file. The file is opened anew each round, and an empty
        // line counts as not yet written.
        if (in && std::getline(in, port) && !port.empty()) {
            c->endpoint_ = "127.0.0.1:" + port;
            // Wait until the page has loaded and its context answers.
            for (int j = 0; j < 100; ++j) {
                // The port file can appear before the page is ready, hence a second wait: up to
                // 100 probes 100 ms apart, about 10 seconds plus the time the probes take.
                if (ready(c->endpoint_)) return c;
                std::this_thread::sleep_for(100ms);
            }
            // Once a port is known the outer loop is not resumed; a page that stays silent ends
            // the start.
            why = "the stub page did not load";
            return nullptr;
        }
        std::this_thread::sleep_for(100ms);
    }
    why = "chromium wrote no DevToolsActivePort";
    return nullptr;
}

}  // namespace qf::testkit
