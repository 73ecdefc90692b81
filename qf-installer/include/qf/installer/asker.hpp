#pragma once

// The wizard's Asker: the install thread's question goes to the interface
// thread as a modal dialog, and the install thread waits for the answer on
// a channel that the window's answer handlers feed.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "qf/common/channel.hpp"
#include "qf/installer/i18n.hpp"
#include "qf/installer/interruption.hpp"
#include "qf/installer/modal.hpp"

namespace qf::installer::asker {

using qf::installer::interruption::Interruption;
using qf::installer::interruption::Resolution;

// A weak handle on the main window, implemented by the wizard driver.
class WindowLink {
public:
    virtual ~WindowLink() = default;
    // Any thread: queue the task on the interface thread's event loop; false
    // when the event loop no longer exists.
    virtual bool post(std::function<void()> task) = 0;
    // Interface thread: the window's current interface language; nothing
    // when the window is gone.
    virtual std::optional<std::string> language() = 0;
    // Interface thread: show the question as the window's modal dialog.
    virtual void show(const modal::Question& question) = 0;
};

class WizardAsker final : public qf::installer::interruption::Asker {
public:
    WizardAsker(std::shared_ptr<WindowLink> window, qf::Receiver<Resolution> answers);

    // Blocks until the window answers; Abort when it cannot.
    Resolution ask(Interruption interruption) override;

private:
    std::shared_ptr<WindowLink> window_;
    std::mutex answers_mutex_;
    qf::Receiver<Resolution> answers_;
};

// The question the window shows for an interruption.
modal::Question question_for(const i18n::Catalog& catalog, const Interruption& interruption);

// "1.5 GB" from 10^9 bytes up, else "999 MB"; "under 1 MB" below 10^6
// bytes (but "0 MB" for none); "ГБ"/"МБ"/"меньше 1 МБ" in Russian.
std::string size_text(std::uint64_t bytes, bool russian);

// size_text, but under 1 MB the amount itself: "851 KB" (kilobytes of 10^3
// bytes, "1 KB" for a few bytes), "КБ" in Russian. For texts that set two
// small amounts side by side ("under 1 MB of under 1 MB" says nothing).
std::string fine_size_text(std::uint64_t bytes, bool russian);

}  // namespace qf::installer::asker
