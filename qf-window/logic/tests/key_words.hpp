/*
 * Supplies a Words record filled with catalogue keys, so a test that compares a label sees which
 * entry was chosen and does not depend on any translation.
 */
#pragma once

// A Words record whose every text is its own catalogue key, so that tables
// can say which text a rule picked ("action.next").

#include "qf/installer/gui/window_state.hpp"

namespace window_test {

// The keys must stay different from one another: two fields with the same text would let a rule
// pick the wrong one unnoticed. Stop and abort, for example, are separate entries, and the gamepad
// and mouse tables tell them apart. The function is inline because the header may be included in
// several test sources.
inline qf::installer::gui::Words key_words() {
    qf::installer::gui::Words w;
    w.abort = "action.abort";
    w.back = "action.back";
    w.can_continue = "install.can-continue";
    // The trailing underscore is needed because `continue` is a C++ keyword; the key itself has
    // none.
    w.continue_ = "action.continue";
    w.details = "action.details";
    w.details_hide = "action.details-hide";
    w.eta_prefix = "install.eta-prefix";
    w.exit = "action.exit";
    w.hint_focus = "hint.focus";
    w.hint_installing = "hint.installing";
    w.hint_language = "hint.language";
    w.install = "action.install";
    w.install_done = "install.done";
    w.install_failed = "install.failed";
    w.install_stopped = "install.stopped";
    w.language_greeting = "language.greeting";
    w.language_note = "language.note";
    w.language_question = "language.question";
    w.language_system = "language.system";
    w.log_hint_couch = "log.hint-couch";
    w.log_hint_mouse = "log.hint-mouse";
    w.log_newer = "log.newer";
    w.log_tail = "log.tail";
    w.log_title = "log.title";
    w.mode_large = "mode.large";
    w.mode_mouse = "mode.mouse";
    w.next = "action.next";
    w.quit = "action.quit";
    w.save_log = "action.save-log";
    w.step_of = "step.of";
    w.step_prefix = "step.prefix";
    w.stop = "action.stop";
    w.tips_heading = "install.tips-heading";
    w.verify_install = "action.verify-install";
    return w;
}

}  // namespace window_test
