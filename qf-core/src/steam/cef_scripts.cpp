// The client scripts: fixed JavaScript pieces with values spliced in as JSON
// literals, evaluated in the client's shared context.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "qf/common/files.hpp"
#include "qf/common/text.hpp"
#include "qf/core/steam/cef.hpp"
#include "qf/core/steam/vdf_binary.hpp"
#include "steam/fs_util.hpp"

namespace qf::core::steam::cef {
using nlohmann::json;

namespace {

// This piece and kMembers enter the scripts as format arguments, which fmt copies unchanged.
// Braces in them stay single, while those in the templates must be doubled to come out as one.
constexpr std::string_view kSleep = "const sleep = (ms) => new Promise((r) => setTimeout(r, ms));";

// The app ids a collection of the client holds, whatever shape its list
// has (a map by app id, a set or list of ids or of app overviews); null when
// there is no list to read.
constexpr std::string_view kMembers = R"JS(const idOf = (a) => (typeof a === "number" ? a : (a && a.appid));
  const members = (c) => {
    const apps = c && c.apps;
    if (!apps || typeof apps !== "object") return null;
    if (typeof apps.keys === "function" && typeof apps.get === "function" && !Array.isArray(apps))
      return Array.from(apps.keys());
    if (typeof apps[Symbol.iterator] === "function") return Array.from(apps, idOf);
    return null;
  };
  const memberOf = (c, id) => {
    const apps = c.apps;
    if (typeof apps.get === "function" && !Array.isArray(apps)) return apps.get(id);
    return Array.from(apps).find((a) => idOf(a) === id);
  };)JS";

// A path is raw bytes, but a script travels as JSON text, so bytes that are not valid UTF-8 are
// replaced. Such a path no longer names the same file.
std::string path_text(const std::filesystem::path& p) { return qf::text::from_utf8_lossy(p.native()); }

// Strict on purpose of the reply's shape: a missing ok, or one that is not a boolean, counts as
// failure. The artwork and icon scripts answer with a bare true, which would read as false here,
// so their callers check the error of run() alone.
bool ok_of(const json& reply) {
    if (!reply.is_object()) return false;
    auto ok = reply.find("ok");
    return ok != reply.end() && ok->is_boolean() && ok->get<bool>();
}

// The reason is optional: callers supply their own wording when the script sent none or sent
// something other than a string.
std::optional<std::string> why_of(const json& reply) {
    if (!reply.is_object()) return std::nullopt;
    auto why = reply.find("why");
    if (why == reply.end() || !why->is_string()) return std::nullopt;
    return why->get<std::string>();
}

}  // namespace

// The script first cancels an install whose state is neither 0 nor 7, then opens the install URL
// and polls 20 times at 250 ms, five seconds in all. It goes on once the state is 7 and the list
// of apps holds this id, so a dialog opened for some other app is not confirmed by mistake. Then
// it picks install folder 0 and continues. The id is a number and needs no quoting.
std::string install_app_script(std::uint32_t app_id) {
    return fmt::format(R"JS((async () => {{
  {sleep}
  const first = await SteamClient.Installs.GetInstallManagerInfo();
  if (first && first.eInstallState !== 0 && first.eInstallState !== 7) {{
    SteamClient.Installs.CancelInstall();
    await sleep(500);
  }}
  SteamClient.URL.ExecuteSteamURL("steam://install/{id}");
  for (let i = 0; i < 20; i++) {{
    await sleep(250);
    const info = await SteamClient.Installs.GetInstallManagerInfo();
    if (info && info.eInstallState === 7 &&
        (info.rgApps || []).some((a) => a && a.nAppID === {id})) {{
      SteamClient.Installs.SetInstallFolder(0);
      SteamClient.Installs.ContinueInstall();
      return {{ok: true}};
    }}
  }}
  return {{ok: false, why: "the install dialog did not open"}};
}})())JS",
                       fmt::arg("sleep", kSleep), fmt::arg("id", app_id));
}

// The script picks the entry to keep in this order: same program and earlier id, then the first
// with the same program, then the earlier id alone. Ids in others are filtered out beforehand, so
// they are neither reused nor removed. For example, with earlier 5, entry 7 holding exe and entry
// 5 holding another path, 7 is kept and 5 is removed. If 5 were the only one, it would be kept and
// marked as moved, and SetShortcutExe would give it the new path. An earlier of 0 stands for none.
std::string register_script(const SteamShortcut& s) {
    // Without a tool the statement is empty and its call() does nothing. The same condition sets
    // native: a reused entry that has a compatibility tool name or bit 16 in its ownership flags
    // is then removed and a new one added. Since previous goes back to 0, the reply carries no
    // held, and the shortcut's own launch options are set as for a new entry.
    const std::string compat =
        s.compat_tool ? fmt::format("SteamClient.Apps.SpecifyCompatTool(appid, {});", as_string(*s.compat_tool))
                      : std::string();
    // Runs last among the setters, each caught separately. The script then reads the entry back up
    // to ten times at 200 ms. What still differs goes into untaken, along with the setters that
    // threw, with their error text where there is one. If the reading itself throws, the checks
    // that applied to this entry are reported as not taken. The reply stays ok in these cases,
    // because the entry exists and its appid is needed.
    const std::string input =
        s.no_steam_input ? "SteamClient.Apps.SetThirdPartyControllerConfiguration(appid, 0);" : "";
    // Only the game's own entries are touched: the ones for the same program
    // and the shortcut's earlier one. A name repeats across games and the
    // user's own shortcuts, and removing an entry makes the client drop its
    // prefix, play time and controller layout: the entry for the program is
    // reused, else the shortcut's earlier one, given the new program. A
    // reused entry's launch options are sent back for the caller to weigh
    // against the user's.
    return fmt::format(R"JS((async () => {{
  {sleep}
  const exe = {exe};
  const name = {name};
  const native = {native};
  const startDir = {start};
  const launchOptions = {launch};
  const earlier = {earlier};
  const others = {others};
  let previous = 0;
  let held = "";
  let moved = false;
  try {{
    const store = window.appStore;
    const all = (store && store.allApps) || [];
    const shortcuts = Array.from(all).filter((a) => a && a.app_type === 1073741824 && !others.includes(a.appid));
    const seen = [];
    for (const app of shortcuts) {{
      let path = "";
      let options = "";
      try {{
        await appDetailsStore.RequestAppDetails(app.appid);
        const details = appDetailsStore.GetAppDetails(app.appid);
        path = (details && details.strShortcutExe) || "";
        if (path.startsWith('"')) path = path.slice(1);
        if (path.endsWith('"')) path = path.slice(0, -1);
        options = (details && details.strLaunchOptions) || "";
      }} catch (e) {{
        path = "";
      }}
      seen.push({{appid: app.appid, path, options}});
    }}
    const same = seen.filter((a) => a.path === exe);
    const kept = same.find((a) => earlier !== 0 && a.appid === earlier) || same[0] ||
                 seen.find((a) => earlier !== 0 && a.appid === earlier);
    if (kept) {{
      previous = kept.appid;
      held = kept.options;
      moved = kept.path !== exe;
    }}
    for (const a of seen) {{
      if (a.appid !== previous && (a.path === exe || (earlier !== 0 && a.appid === earlier))) {{
        await SteamClient.Apps.RemoveShortcut(a.appid);
      }}
    }}
  }} catch (e) {{}}
  if (previous && native) {{
    try {{
      const details = appDetailsStore.GetAppDetails(previous);
      const flags = (details && details.eAppOwnershipFlags) || 0;
      if ((flags & 16) !== 0 || (details && details.strCompatToolName)) {{
        await SteamClient.Apps.RemoveShortcut(previous);
        previous = 0;
      }}
    }} catch (e) {{}}
  }}
  const appid = previous || await SteamClient.Apps.AddShortcut(name, exe, "", startDir);
  if (!appid) return {{ok: false, why: "AddShortcut вернул пусто"}};
  const reply = previous ? {{ok: true, appid, held}} : {{ok: true, appid}};
  // Each setter on its own: one the client refuses leaves the others to run.
  const refused = {{}};
  const call = (what, fn) => {{
    try {{ fn(); }} catch (e) {{ refused[what] = String(e); }}
  }};
  if (moved) call("SetShortcutExe", () => SteamClient.Apps.SetShortcutExe(appid, '"' + exe + '"'));
  call("SetShortcutName", () => SteamClient.Apps.SetShortcutName(appid, name));
  call("SetShortcutStartDir", () => SteamClient.Apps.SetShortcutStartDir(appid, startDir));
  if (!previous) call("SetShortcutLaunchOptions", () => SteamClient.Apps.SetShortcutLaunchOptions(appid, launchOptions));
  call("SpecifyCompatTool", () => {{ {compat} }});
  call("SetThirdPartyControllerConfiguration", () => {{ {input} }});
  // What the run relies on is read back from the entry: the program of a
  // moved one, the name of a reused one, the options of a new one.
  const unquote = (p) => {{
    p = p || "";
    if (p.startsWith('"')) p = p.slice(1);
    if (p.endsWith('"')) p = p.slice(0, -1);
    return p;
  }};
  const untaken = () => {{
    const details = appDetailsStore.GetAppDetails(appid);
    const app = Array.from((window.appStore && window.appStore.allApps) || []).find((a) => a && a.appid === appid);
    const out = [];
    if (moved && unquote(details && details.strShortcutExe) !== exe) out.push("SetShortcutExe");
    if (previous && (!app || app.display_name !== name)) out.push("SetShortcutName");
    if (!previous && ((details && details.strLaunchOptions) || "") !== launchOptions) out.push("SetShortcutLaunchOptions");
    return out;
  }};
  let left = [];
  try {{
    left = untaken();
    for (let i = 0; i < 10 && left.length > 0; i++) {{
      await sleep(200);
      await appDetailsStore.RequestAppDetails(appid);
      left = untaken();
    }}
  }} catch (e) {{
    left = ["SetShortcutExe", "SetShortcutName", "SetShortcutLaunchOptions"].filter((w) =>
        (w !== "SetShortcutExe" || moved) && (w !== "SetShortcutName" || previous) &&
        (w !== "SetShortcutLaunchOptions" || !previous));
  }}
  for (const w of Object.keys(refused)) if (!left.includes(w)) left.push(w);
  if (left.length > 0) reply.untaken = left.map((w) => refused[w] ? w + ": " + refused[w] : w);
  return reply;
}})())JS",
                       fmt::arg("exe", as_string(s.exe)), fmt::arg("name", as_string(s.name)),
                       fmt::arg("native", s.compat_tool ? "false" : "true"),
                       fmt::arg("start", as_string(s.start_dir)),
                       fmt::arg("launch", as_string(s.launch_options)), fmt::arg("earlier", s.earlier.value_or(0)),
                       fmt::arg("others", fmt::format("[{}]", fmt::join(s.others, ", "))),
                       fmt::arg("compat", compat), fmt::arg("input", input), fmt::arg("sleep", kSleep));
}

// The clear is awaited before the set, so it cannot wipe the new image. Exceptions are caught
// inside and the script returns true either way, which leaves the caller just the errors of run()
// to look at. The type goes in as a number, while data and extension go through as_string().
std::string artwork_script(std::uint32_t app_id, std::string_view base64, std::string_view extension,
                           int type) {
    return fmt::format(R"JS((async () => {{
  try {{
    await SteamClient.Apps.ClearCustomArtworkForApp({id}, {type});
    await SteamClient.Apps.SetCustomArtworkForApp({id}, {data}, {ext}, {type});
  }} catch (e) {{}}
  return true;
}})())JS",
                       fmt::arg("id", app_id), fmt::arg("type", type), fmt::arg("data", as_string(base64)),
                       fmt::arg("ext", as_string(extension)));
}

// There is no catch here, unlike in artwork_script(): an exception from the client comes back from
// run() as a refused error. Nothing is awaited, so a plain function is enough.
std::string icon_script(std::uint32_t app_id, std::string_view path) {
    return fmt::format("(() => {{\n  SteamClient.Apps.SetShortcutIcon({}, {});\n  return true;\n}})()", app_id,
                       as_string(path));
}

// An entry just added may not be known to the client's store yet, so the script asks for its
// overview up to 20 times, half a second apart. A collection is matched by its exact display name.
// A found one gets the game, is saved and is read back for up to two seconds; if its list cannot
// be read, that counts as holding the game. When no collection matches, a new one is created with
// the game already in it and saved.
std::string collection_script(std::uint32_t app_id, std::string_view name) {
    return fmt::format(R"JS((async () => {{
  {sleep}
  {members}
  const name = {name};
  let game;
  for (let i = 0; i < 20 && !game; i++) {{
    const store = globalThis.appStore;
    game = store && store.GetAppOverviewByAppID ? store.GetAppOverviewByAppID({id}) : undefined;
    if (!game) await sleep(500);
  }}
  if (!game) return {{ok: false, why: "Steam так и не узнал эту игру"}};
  const collections = globalThis.collectionStore;
  const list = (collections && collections.userCollections) || [];
  const found = Array.from(list).find((c) => c && c.displayName === name);
  if (found) {{
    found.AsDragDropCollection().AddApps([game]);
    await found.Save();
    // Read back where the collection's list can be read.
    const holds = () => {{
      const m = members(found);
      return m === null || m.includes({id});
    }};
    for (let i = 0; i < 10 && !holds(); i++) await sleep(200);
    if (!holds()) return {{ok: false, why: "коллекция «" + name + "» не приняла игру"}};
  }} else {{
    const created = collectionStore.NewUnsavedCollection(name, undefined, [game]);
    await collectionStore.SaveCollection(created);
  }}
  return {{ok: true}};
}})())JS",
                       fmt::arg("sleep", kSleep), fmt::arg("members", kMembers), fmt::arg("name", as_string(name)),
                       fmt::arg("id", app_id));
}

// Touches the collections that hold the from id and leaves the rest alone; those whose list cannot
// be read are named in unread. In each one the new game is added before the old one is removed, so
// an exception in between does not leave the collection without either. One failing collection
// does not stop the others. If three hold the old id and one does not change, the reply has moved
// 2 and one name in stuck, with its error text if it threw. With none to change, the script
// returns before waiting for the new game.
std::string move_in_collections_script(std::uint32_t from, std::uint32_t to) {
    return fmt::format(R"JS((async () => {{
  {sleep}
  {members}
  const collections = globalThis.collectionStore;
  const all = Array.from((collections && collections.userCollections) || []).filter((c) => c);
  const unread = all.filter((c) => members(c) === null).map((c) => String(c.displayName));
  const list = all.filter((c) => {{
    const m = members(c);
    return m !== null && m.includes({from});
  }});
  if (list.length === 0) return {{ok: true, moved: 0, stuck: [], unread}};
  let game;
  for (let i = 0; i < 20 && !game; i++) {{
    const store = globalThis.appStore;
    game = store && store.GetAppOverviewByAppID ? store.GetAppOverviewByAppID({to}) : undefined;
    if (!game) await sleep(500);
  }}
  if (!game) return {{ok: false, why: "Steam так и не узнал эту игру"}};
  const failed = {{}};
  for (const c of list) {{
    try {{
      const drag = c.AsDragDropCollection();
      if (!members(c).includes({to})) drag.AddApps([game]);
      let old = memberOf(c, {from});
      if (typeof old === "number") old = (globalThis.appStore.GetAppOverviewByAppID({from}) || {{appid: old}});
      if (old && typeof drag.RemoveApps === "function") drag.RemoveApps([old]);
      await c.Save();
    }} catch (e) {{
      failed[String(c.displayName)] = String(e);
    }}
  }}
  // Read back: the new id in, the old one out.
  const changed = (c) => {{
    const m = members(c) || [];
    return m.includes({to}) && !m.includes({from});
  }};
  for (let i = 0; i < 10 && list.some((c) => !changed(c)); i++) await sleep(200);
  const stuck = list.filter((c) => !changed(c)).map((c) => {{
    const name = String(c.displayName);
    return failed[name] ? name + " (" + failed[name] + ")" : name;
  }});
  return {{ok: true, moved: list.length - stuck.length, stuck, unread}};
}})())JS",
                       fmt::arg("sleep", kSleep), fmt::arg("members", kMembers), fmt::arg("from", from),
                       fmt::arg("to", to));
}

// The setter's effect is judged by reading the entry's details back, up to ten times at 200 ms,
// with fresh details requested each time. Missing options read as an empty string, so clearing
// them can be confirmed too. The final check runs once more after the loop, which covers a change
// seen in the last round.
std::string launch_options_script(std::uint32_t app_id, std::string_view options) {
    return fmt::format(R"JS((async () => {{
  {sleep}
  const options = {options};
  SteamClient.Apps.SetShortcutLaunchOptions({id}, options);
  const shown = () => {{
    const details = appDetailsStore.GetAppDetails({id});
    return ((details && details.strLaunchOptions) || "") === options;
  }};
  for (let i = 0; i < 10 && !shown(); i++) {{
    await sleep(200);
    await appDetailsStore.RequestAppDetails({id});
  }}
  return shown() ? {{ok: true}} : {{ok: false, why: "SetShortcutLaunchOptions не подействовал"}};
}})())JS",
                       fmt::arg("sleep", kSleep), fmt::arg("id", app_id), fmt::arg("options", as_string(options)));
}

// An entry that is not there gives ok with removed false, so a repeated removal is no failure. The
// app_type test is the same one register_script() uses to pick out shortcuts, and an app of
// another type with this id is left alone. After the call the script waits up to two seconds for
// the entry to go.
std::string remove_script(std::uint32_t app_id) {
    return fmt::format(R"JS((async () => {{
  {sleep}
  const held = () => {{
    const store = window.appStore;
    const all = (store && store.allApps) || [];
    return Array.from(all).some((a) => a && a.appid === {id} && a.app_type === 1073741824);
  }};
  if (!held()) return {{ok: true, removed: false}};
  await SteamClient.Apps.RemoveShortcut({id});
  // Read back: the library no longer holds it.
  for (let i = 0; i < 10 && held(); i++) await sleep(200);
  if (held()) return {{ok: false, why: "RemoveShortcut не подействовал"}};
  return {{ok: true, removed: true}};
}})())JS",
                       fmt::arg("sleep", kSleep), fmt::arg("id", app_id));
}

// Success means that the script saw the dialog for this app and told the client to continue. It
// does not mean that the app is installed.
CefResult<void> install_app(std::uint32_t app_id) {
    auto reply = run(install_app_script(app_id));
    if (!reply) return std::unexpected(reply.error());
    if (ok_of(*reply)) return {};
    return std::unexpected(CefError::refused(why_of(*reply).value_or("no explanation")));
}

// Takes one run() for a new entry and possibly a second for a reused one. An error means that no
// usable appid came back; setters that did not hold are listed in untaken of a successful result
// instead, so callers need to look there too.
CefResult<Registration> register_shortcut(const SteamShortcut& shortcut) {
    auto reply = run(register_script(shortcut));
    if (!reply) return std::unexpected(reply.error());
    // Tested first so that the error can quote the reply itself; ok_of() would merely say false
    // for it.
    if (!reply->is_object()) {
        return std::unexpected(CefError::refused(
            "непонятный ответ: " + reply->dump(-1, ' ', false, json::error_handler_t::replace)));
    }
    if (ok_of(*reply)) {
        auto id = reply->find("appid");
        // The bound has to be checked before the cast, which would otherwise cut a larger number
        // down to some other id. Negative and fractional numbers already fail
        // is_number_unsigned().
        if (id != reply->end() && id->is_number_unsigned() && id->get<std::uint64_t>() <= UINT32_MAX) {
            Registration out{static_cast<std::uint32_t>(id->get<std::uint64_t>())};
            if (auto untaken = reply->find("untaken"); untaken != reply->end() && untaken->is_array())
                for (const auto& u : *untaken)
                    if (u.is_string()) out.untaken.push_back(u.get<std::string>());
            // A reused entry: the installer's options go in unless the
            // entry holds the user's. Like any setter's, a failure here
            // leaves the registration standing, and is told.
            if (auto held = reply->find("held"); held != reply->end() && held->is_string()) {
                out.kept_user_options = vdf_binary::user_launch_options(held->get<std::string>(),
                                                                        shortcut.launch_options,
                                                                        shortcut.written_options);
                // Either the user's text is handed back to the caller, or the shortcut's options
                // are written and read back through another run(). For a new entry neither
                // happens, since the script has set the options itself.
                if (out.kept_user_options) out.users_options = held->get<std::string>();
                else if (auto set = set_launch_options(out.appid, shortcut.launch_options); !set)
                    out.untaken.push_back("SetShortcutLaunchOptions: " + set.error().to_string());
            }
            return out;
        }
        // The script said ok, but its appid is absent, not an unsigned integer or wider than 32
        // bits.
        return std::unexpected(CefError::refused("Steam не вернул appid"));
    }
    return std::unexpected(CefError::refused(why_of(*reply).value_or("без объяснения")));
}

// Decorates an existing entry with images, an icon and a collection. The steps are independent: a
// failed one adds a line to the result and the next still runs. An empty result means that no step
// reported a problem.
std::vector<std::string> format_entry(std::uint32_t app_id, const grid::Artwork& artwork,
                                      std::string_view collection) {
    std::vector<std::string> problems;
    for (const auto& [slot, type] : kArtworkTypes) {
        // A slot without an image is simply passed over and is not reported.
        auto image = artwork.first(slot);
        if (!image) continue;
        auto bytes = qf::read_file_bytes(*image);
        if (!bytes) {
            problems.push_back(fmt::format("{}: файл не прочитался", slot));
            continue;
        }
        // The image itself travels inside the script, and base64 makes it a third larger:
        // 3,000,000 bytes become 4,000,000 characters.
        auto r = run(artwork_script(app_id, to_base64(*bytes), grid::image_extension(*image), type));
        if (!r) problems.push_back(fmt::format("{}: {}", slot, r.error().to_string()));
    }
    // Unlike the other images, the icon is handed over as a path rather than as its bytes.
    if (auto icon = artwork.first("icon")) {
        auto r = run(icon_script(app_id, path_text(*icon)));
        if (!r) problems.push_back(fmt::format("значок: {}", r.error().to_string()));
    }
    // An empty name means that no collection is wanted.
    if (!collection.empty()) {
        auto r = run(collection_script(app_id, collection));
        if (!r) {
            // A good result from run() says just that the script finished; whether the game went
            // in is in its ok field. Wrapping the reason in a refused error gives it the same
            // wording as the failures above.
            problems.push_back(fmt::format("коллекция: {}", r.error().to_string()));
        } else if (!ok_of(*r)) {
            problems.push_back(fmt::format(
                "коллекция: {}", CefError::refused(why_of(*r).value_or("не вышло")).to_string()));
        }
    }
    return problems;
}

// There are three outcomes: true when the entry was there and is gone, false when there was none
// to remove, and an error when the exchange failed or the client still held the entry after the
// wait.
CefResult<bool> remove_shortcut(std::uint32_t app_id) {
    auto reply = run(remove_script(app_id));
    if (!reply) return std::unexpected(reply.error());
    if (!ok_of(*reply)) return std::unexpected(CefError::refused(why_of(*reply).value_or("без объяснения")));
    auto removed = reply->find("removed");
    return removed != reply->end() && removed->is_boolean() && removed->get<bool>();
}

// Returns how many collections changed over, 0 if none held the old id. Partial success is an
// error: with two moved and one stuck, the caller gets the stuck name and not the 2, although both
// changes stand in the client. A collection that could not be read is an error too, as it might
// hold the old id.
CefResult<std::size_t> move_in_collections(std::uint32_t from, std::uint32_t to) {
    auto reply = run(move_in_collections_script(from, to));
    if (!reply) return std::unexpected(reply.error());
    if (!ok_of(*reply)) return std::unexpected(CefError::refused(why_of(*reply).value_or("не вышло")));
    // Quotes the names for the message. A missing key or one that is not a list gives an empty
    // vector, which reads as no problem below.
    auto names = [&](const char* key) {
        std::vector<std::string> out;
        if (auto list = reply->find(key); list != reply->end() && list->is_array())
            for (const auto& n : *list)
                if (n.is_string()) out.push_back("«" + n.get<std::string>() + "»");
        return out;
    };
    const auto stuck = names("stuck"), unread = names("unread");
    std::vector<std::string> problems;
    if (!stuck.empty()) problems.push_back(fmt::format("не изменились коллекции {}", fmt::join(stuck, ", ")));
    if (!unread.empty())
        problems.push_back(fmt::format("не прочитался список игр коллекций {}", fmt::join(unread, ", ")));
    if (!problems.empty()) return std::unexpected(CefError::refused(fmt::format("{}", fmt::join(problems, "; "))));
    auto moved = reply->find("moved");
    return moved != reply->end() && moved->is_number_unsigned() ? moved->get<std::size_t>() : std::size_t{0};
}

// Replaces whatever options the entry has, without asking whose they are. Where the user's own may
// be there, the caller has to weigh that first, as register_shortcut() does.
CefResult<void> set_launch_options(std::uint32_t app_id, std::string_view options) {
    auto r = run(launch_options_script(app_id, options));
    if (!r) return std::unexpected(r.error());
    if (!ok_of(*r)) return std::unexpected(CefError::refused(why_of(*r).value_or("без объяснения")));
    return {};
}

}  // namespace qf::core::steam::cef
