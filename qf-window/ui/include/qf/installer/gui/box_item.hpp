/*
 * Lets QML arrange items in a row or a column and lets each child carry its own sizing hints. The
 * hints sit in a BoxAttached object hanging off the child, which stores them and announces changes
 * but computes nothing itself. The box holds direction, alignment, spacing and padding, plus the
 * limits worked out from its children. Layout is put off until Qt's polish step, so child
 * positions read straight after a change may still be the old ones unless layoutNow() is called
 * first.
 */
#pragma once

// Box: a QML row or column that lays out its children by the box rules
// (box.hpp). Each child's limits come from its attached Box properties,
// else from its own minimumWidth / preferredWidth / maximumWidth (and the
// height ones) when it declares them, else from its implicit size (minimum
// 0, no maximum). An invisible child, an empty Loader and a Repeater take no
// room. The box reports its own limits for a box it sits in.
//
//   Box {
//       direction: Box.Row; spacing: 10; leftPadding: 14
//       Item { Box.fixedWidth: 65.12 }
//       Item { Box.stretch: 1 }
//   }

#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <limits>
#include <vector>

namespace qf::installer::gui {

// Pure storage for one child's hints. All nine properties share one notify signal, so a listener
// learns that something changed but not which value, and has to read again whatever it depends on.
class BoxAttached : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(qreal minimumWidth READ minimumWidth WRITE setMinimumWidth NOTIFY changed)
    Q_PROPERTY(qreal preferredWidth READ preferredWidth WRITE setPreferredWidth NOTIFY changed)
    Q_PROPERTY(qreal maximumWidth READ maximumWidth WRITE setMaximumWidth NOTIFY changed)
    Q_PROPERTY(qreal minimumHeight READ minimumHeight WRITE setMinimumHeight NOTIFY changed)
    Q_PROPERTY(qreal preferredHeight READ preferredHeight WRITE setPreferredHeight NOTIFY changed)
    Q_PROPERTY(qreal maximumHeight READ maximumHeight WRITE setMaximumHeight NOTIFY changed)
    Q_PROPERTY(qreal fixedWidth READ fixedWidth WRITE setFixedWidth NOTIFY changed)
    Q_PROPERTY(qreal fixedHeight READ fixedHeight WRITE setFixedHeight NOTIFY changed)
    Q_PROPERTY(qreal stretch READ stretch WRITE setStretch NOTIFY changed)

public:
    using QObject::QObject;

    // NaN: not set.
    qreal minimumWidth() const { return min_w_; }
    qreal preferredWidth() const { return pref_w_; }
    qreal maximumWidth() const { return max_w_; }
    qreal minimumHeight() const { return min_h_; }
    qreal preferredHeight() const { return pref_h_; }
    qreal maximumHeight() const { return max_h_; }
    // Kept apart from the minimum, preferred and maximum fields: after Box.fixedWidth: 65.12 those
    // three are still NaN, so code that reads the hints has to look at the fixed value as well.
    qreal fixedWidth() const { return fixed_w_; }
    qreal fixedHeight() const { return fixed_h_; }
    qreal stretch() const { return stretch_; }

    // The setters store a value as given. They do not clamp it or compare it with the other
    // limits, so a minimum above the maximum stays as it was written.
    void setMinimumWidth(qreal v) { set(min_w_, v); }
    void setPreferredWidth(qreal v) { set(pref_w_, v); }
    void setMaximumWidth(qreal v) { set(max_w_, v); }
    void setMinimumHeight(qreal v) { set(min_h_, v); }
    void setPreferredHeight(qreal v) { set(pref_h_, v); }
    void setMaximumHeight(qreal v) { set(max_h_, v); }
    void setFixedWidth(qreal v) { set(fixed_w_, v); }
    void setFixedHeight(qreal v) { set(fixed_h_, v); }
    void setStretch(qreal v) { set(stretch_, v); }

signals:
    void changed();

private:
    // The equality check stops a binding that yields the same number from setting off another
    // change: writing 10 over 10 is silent, 12 over 10 notifies. An unset field holds NaN, which
    // equals nothing, so the first real value always gets through, even 0.
    void set(qreal& field, qreal v) {
        if (field == v) return;
        field = v;
        emit changed();
    }

    // Test for it with isnan, since comparing with == is false even for NaN against NaN. Zero
    // could not serve as the marker because it is a valid size.
    static constexpr qreal kUnset = std::numeric_limits<qreal>::quiet_NaN();
    qreal min_w_ = kUnset, pref_w_ = kUnset, max_w_ = kUnset;
    qreal min_h_ = kUnset, pref_h_ = kUnset, max_h_ = kUnset;
    qreal fixed_w_ = kUnset, fixed_h_ = kUnset;
    // Starts as NaN and not 0, so that an explicit Box.stretch: 0 can be told from no stretch at
    // all.
    qreal stretch_ = kUnset;
};

class BoxLayout : public QQuickItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(Box)
    QML_ATTACHED(BoxAttached)
    Q_PROPERTY(Direction direction READ direction WRITE setDirection NOTIFY layoutChanged)
    Q_PROPERTY(Alignment alignment READ alignment WRITE setAlignment NOTIFY layoutChanged)
    Q_PROPERTY(qreal spacing READ spacing WRITE setSpacing NOTIFY layoutChanged)
    Q_PROPERTY(qreal padding WRITE setPadding READ padding NOTIFY layoutChanged)
    Q_PROPERTY(qreal leftPadding READ leftPadding WRITE setLeftPadding NOTIFY layoutChanged)
    Q_PROPERTY(qreal topPadding READ topPadding WRITE setTopPadding NOTIFY layoutChanged)
    Q_PROPERTY(qreal rightPadding READ rightPadding WRITE setRightPadding NOTIFY layoutChanged)
    Q_PROPERTY(qreal bottomPadding READ bottomPadding WRITE setBottomPadding NOTIFY layoutChanged)
    // The box's own limits, from its children.
    Q_PROPERTY(qreal minimumWidth READ minimumWidth NOTIFY limitsChanged)
    Q_PROPERTY(qreal maximumWidth READ maximumWidth NOTIFY limitsChanged)
    Q_PROPERTY(qreal minimumHeight READ minimumHeight NOTIFY limitsChanged)
    Q_PROPERTY(qreal maximumHeight READ maximumHeight NOTIFY limitsChanged)

public:
    // Both enums are unscoped, so their values share the class's scope and QML writes Box.Row or
    // Box.Center. A new value must not reuse a name from the other enum.
    enum Direction { Row, Column };
    Q_ENUM(Direction)
    enum Alignment { Stretch, Start, End, Center };
    Q_ENUM(Alignment)

    explicit BoxLayout(QQuickItem* parent = nullptr);
    ~BoxLayout() override;

    // The QML engine calls this the first time an item uses a Box.* property. The item becomes the
    // parent of the hints, so they are destroyed with it and the box must not delete them.
    static BoxAttached* qmlAttachedProperties(QObject* object) { return new BoxAttached(object); }

    Direction direction() const { return direction_; }
    Alignment alignment() const { return alignment_; }
    qreal spacing() const { return spacing_; }
    // Reads back the left side only. Where the four sides differ, use the separate properties.
    qreal padding() const { return left_; }
    qreal leftPadding() const { return left_; }
    qreal topPadding() const { return top_; }
    qreal rightPadding() const { return right_; }
    qreal bottomPadding() const { return bottom_; }
    qreal minimumWidth() const { return min_w_; }
    qreal maximumWidth() const { return max_w_; }
    qreal minimumHeight() const { return min_h_; }
    qreal maximumHeight() const { return max_h_; }

    void setDirection(Direction d);
    void setAlignment(Alignment a);
    void setSpacing(qreal s);
    void setPadding(qreal p);
    void setLeftPadding(qreal p);
    void setTopPadding(qreal p);
    void setRightPadding(qreal p);
    void setBottomPadding(qreal p);

    // Lays out at once (the layout otherwise runs before the next frame).
    Q_INVOKABLE void layoutNow();

signals:
    void layoutChanged();
    void limitsChanged();

protected:
    // Qt calls this once the item's initial properties are set. Overrides of this and of
    // geometryChange() have to call the QQuickItem version too, which marks the item complete here
    // and emits the width and height signals there.
    void componentComplete() override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;
    void geometryChange(const QRectF& now, const QRectF& before) override;
    // Qt runs this before a frame for an item that asked for polish(), so several changes in
    // between cost one pass.
    void updatePolish() override;

private slots:
    void relayout();

private:
    void watch(QQuickItem* child);
    void set_field(qreal& field, qreal v);

    Direction direction_ = Row;
    Alignment alignment_ = Stretch;
    qreal spacing_ = 0;
    qreal left_ = 0, top_ = 0, right_ = 0, bottom_ = 0;
    // Zero and infinity mean no constraint, the state a box reports until limits have been taken
    // from its children.
    qreal min_w_ = 0, max_w_ = std::numeric_limits<qreal>::infinity();
    qreal min_h_ = 0, max_h_ = std::numeric_limits<qreal>::infinity();
    bool laying_out_ = false;
};

}  // namespace qf::installer::gui
