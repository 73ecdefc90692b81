/*
 * Gives QML the decisions behind the install screens while leaving drawing and timing to QML. One
 * stateless singleton answers look and text questions, and three elements each wrap a small state
 * machine and expose its state as properties. None of them owns a timer: QML supplies the clock
 * value, the ticks and the scroll position, and the wrapper passes them on. Each element has a
 * single changed signal for all its changing properties.
 */
#pragma once

// The install screens' plain logic as QML sees it: the looks and texts as
// functions of the singleton InstallLook, the two slideshow rotations and
// the live logs' follow-or-hold machine as small elements. The rules live
// in install_look.hpp; these only carry values across.

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "qf/installer/gui/install_look.hpp"

namespace qf::installer::gui {

// Holds no data: the answers are built from the arguments, so a QML binding refreshes when an
// argument it passes changes.
class InstallLookItem : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(InstallLook)
    QML_SINGLETON

public:
    using QObject::QObject;

    // {percent, fill, marker}
    Q_INVOKABLE QVariantMap bar(bool sizeKnown, double fraction) const;
    // The caller brings the clock, so the animation moves only as fast as clockMs is updated.
    Q_INVOKABLE double pulse(bool sizeKnown, double clockMs) const { return pulse_opacity(sizeKnown, clockMs); }
    Q_INVOKABLE QString darker(const QString& colour, double factor) const;
    Q_INVOKABLE QString mouseHeading(const QString& error, bool stopped, int state, const QString& stageTitle,
                                     const QString& failed, const QString& stoppedWord, const QString& done) const;
    // An error takes precedence over the stop: stopped with an empty error gives true, stopped
    // with any error text gives false, and so does an install that is not stopped.
    Q_INVOKABLE bool resumeNote(bool stopped, const QString& error) const { return stopped && error.isEmpty(); }
    Q_INVOKABLE QString mouseStatus(const QString& error, const QString& size, const QString& speed,
                                    const QString& eta, const QString& etaPrefix, int state = 0) const;
    Q_INVOKABLE QString gamepadStatus(const QString& error, const QString& speed, const QString& eta,
                                      const QString& etaPrefix, const QString& stageTitle, bool stopped = false,
                                      int state = 0, const QString& stoppedWord = {},
                                      const QString& done = {}) const;
    // {fill, border, mark, label, weight}
    Q_INVOKABLE QVariantMap chip(int state) const;
};

class BandRotationItem : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(BandRotation)
    Q_PROPERTY(int count READ count WRITE setCount NOTIFY changed)
    Q_PROPERTY(int rowA READ rowA NOTIFY changed)
    Q_PROPERTY(int rowB READ rowB NOTIFY changed)
    Q_PROPERTY(bool showB READ showB NOTIFY changed)
    Q_PROPERTY(bool phase READ phase NOTIFY changed)
    Q_PROPERTY(int interval READ interval CONSTANT)

public:
    using QObject::QObject;

    int count() const { return rotation_.count(); }
    int rowA() const { return rotation_.row_a(); }
    int rowB() const { return rotation_.row_b(); }
    bool showB() const { return rotation_.show_b(); }
    bool phase() const { return rotation_.phase(); }
    int interval() const { return BandRotation::kInterval; }
    void setCount(int count);
    // The count is read inside C++, where QML does not see the dependency. A binding on
    // runs(logOpen) is evaluated again when logOpen changes but not when only count does, so it
    // should read count as well. The same holds for TipsRotation.
    Q_INVOKABLE bool runs(bool logOpen) const { return BandRotation::runs(logOpen, rotation_.count()); }
    Q_INVOKABLE void tick();

signals:
    void changed();

private:
    BandRotation rotation_;
    bool have_count_ = false;
};

class TipsRotationItem : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(TipsRotation)
    Q_PROPERTY(int row READ row WRITE setRow NOTIFY changed)
    Q_PROPERTY(int count READ count WRITE setCount NOTIFY changed)
    Q_PROPERTY(bool out READ out NOTIFY changed)
    Q_PROPERTY(bool phase READ phase NOTIFY changed)
    Q_PROPERTY(int changes READ changes NOTIFY changed)
    Q_PROPERTY(int interval READ interval CONSTANT)
    Q_PROPERTY(int captionDelay READ captionDelay CONSTANT)

public:
    using QObject::QObject;

    int row() const { return rotation_.row(); }
    int count() const { return rotation_.count(); }
    bool out() const { return rotation_.out(); }
    bool phase() const { return rotation_.phase(); }
    int changes() const { return rotation_.changes(); }
    int interval() const { return TipsRotation::kInterval; }
    int captionDelay() const { return TipsRotation::kCaptionDelay; }
    // Only before the panel starts: the row the window's tip index holds.
    void setRow(int row);
    void setCount(int count);
    Q_INVOKABLE bool runs(bool logOpen) const { return TipsRotation::runs(logOpen, rotation_.count()); }
    // Two separate ticks, matched by two constants, interval and captionDelay. Nothing here
    // schedules either one, so the QML side has to time and call both.
    Q_INVOKABLE void advanceTick();
    Q_INVOKABLE void captionTick();

signals:
    void changed();

private:
    // QML creates elements without constructor arguments, so this starts with zeros and the real
    // values come through setRow() and setCount(). QML does not promise which of the two
    // properties is assigned first.
    TipsRotation rotation_{0, 0};
    bool have_count_ = false;
    bool started_ = false;
};

class TailFollowerItem : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(TailFollower)
    Q_PROPERTY(double rowHeight READ rowHeight WRITE setRowHeight NOTIFY changed)
    Q_PROPERTY(double padding READ padding WRITE setPadding NOTIFY changed)
    Q_PROPERTY(bool following READ following NOTIFY changed)
    Q_PROPERTY(bool holding READ holding NOTIFY changed)
    Q_PROPERTY(int seenTotal READ seenTotal NOTIFY changed)

public:
    using QObject::QObject;

    double rowHeight() const { return row_height_; }
    double padding() const { return padding_; }
    void setRowHeight(double v);
    void setPadding(double v);
    bool following() const { return follower_.following(); }
    bool holding() const { return follower_.holding(); }
    int seenTotal() const { return follower_.seen_total(); }

    // This and the next three only compute and leave the follower as it was, so bindings may call
    // them freely. They also use the row height and padding held in the follower, which QML does
    // not track as dependencies of the call.
    Q_INVOKABLE double contentHeight(double visible, int rows) const { return follower_.content_height(visible, rows); }
    Q_INVOKABLE double tail(double visible, int rows) const { return follower_.tail(visible, rows); }
    Q_INVOKABLE double bottomGap(double scroll, double visible, int rows) const {
        return follower_.bottom_gap(scroll, visible, rows);
    }
    Q_INVOKABLE int lineTotal(int logCount, int rows) const { return TailFollower::line_total(logCount, rows); }
    // Unlike the queries above, arm(), scrolled() and step() are not const and can move the
    // follower to another state, so call them from handlers and not from bindings. Mind the last
    // argument: scrolled() takes a line total, as lineTotal() returns it, while step() takes the
    // raw log count.
    Q_INVOKABLE void arm(int logCount, int rows);
    Q_INVOKABLE void scrolled(double scroll, double visible, int rows, int lineTotal);
    Q_INVOKABLE double step(double scroll, double visible, int rows, int logCount);

signals:
    void changed();

private:
    // These copies are what the two getters return, while the heights are computed by follower_.
    // Both must therefore start from the same numbers: a new default for 24 or 32 has to be
    // written here and in the follower's initialiser.
    double row_height_ = 24;
    double padding_ = 32;
    TailFollower follower_{24, 32};
};

}  // namespace qf::installer::gui
