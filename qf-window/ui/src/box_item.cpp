/*
 * Places the children of a QML item in a row or column, with the arithmetic left to the functions
 * of box.hpp. Setters, child signals and size changes meet in relayout(), which only asks for a
 * polish; Qt then calls updatePolish(), and so layoutNow(), before the next frame. layoutNow()
 * reads the children's limits, reports the box's own limits and implicit size outward, and then
 * sets positions and sizes inward. Nothing is laid out before componentComplete(), which runs the
 * first layout directly.
 */
#include "qf/installer/gui/box_item.hpp"

#include <QMetaProperty>
#include <QQmlEngine>

#include <cmath>
#include <optional>

#include "qf/installer/gui/box.hpp"

namespace qf::installer::gui {

namespace {

// NaN stands for a value that was not given, which leaves 0 free to be a real limit.
bool set(qreal v) { return !std::isnan(v); }

// A child's own property of that name, when it declares one.
std::optional<qreal> declared(const QQuickItem* child, const char* name) {
    const int at = child->metaObject()->indexOfProperty(name);
    if (at < 0) return std::nullopt;
    bool ok = false;
    // A value that does not convert to a number, or is NaN, counts as not declared, so the
    // caller's default stays.
    const qreal v = child->metaObject()->property(at).read(child).toReal(&ok);
    if (!ok || std::isnan(v)) return std::nullopt;
    return v;
}

// While the box itself is hidden its children's visibility says nothing of
// their own: they count until the box shows and lays out again.
bool present(const QQuickItem* box, const QQuickItem* child) {
    if (box->isVisible() && !child->isVisible()) return false;
    // A repeater is itself a child item beside the items it makes, and would otherwise be laid out
    // as one more child.
    if (child->inherits("QQuickRepeater")) return false;
    // A loader takes part only while it has an item; watch() follows that property so the box
    // reacts when it changes.
    if (child->inherits("QQuickLoader")) return child->property("item").value<QObject*>() != nullptr;
    return true;
}

// Builds the limits in layers, the later winning: the implicit size with minimum 0 and no maximum,
// then the child's own properties, then the attached values. With implicitWidth 80, an own
// preferredWidth of 120 and an attached one of 100, the preferred width is 100. An attached fixed
// size overrides all of it and returns early.
box::Limits limits(const QQuickItem* child, const BoxAttached* a, bool width) {
    const char* min_name = width ? "minimumWidth" : "minimumHeight";
    const char* pref_name = width ? "preferredWidth" : "preferredHeight";
    const char* max_name = width ? "maximumWidth" : "maximumHeight";
    box::Limits l{0, static_cast<float>(width ? child->implicitWidth() : child->implicitHeight()), box::kNoMaximum};
    if (auto v = declared(child, min_name)) l.minimum = static_cast<float>(*v);
    if (auto v = declared(child, pref_name)) l.preferred = static_cast<float>(*v);
    if (auto v = declared(child, max_name)) l.maximum = static_cast<float>(*v);
    if (a != nullptr) {
        const qreal fixed = width ? a->fixedWidth() : a->fixedHeight();
        if (set(fixed)) return box::Limits::fixed(static_cast<float>(fixed));
        const qreal mn = width ? a->minimumWidth() : a->minimumHeight();
        const qreal pf = width ? a->preferredWidth() : a->preferredHeight();
        const qreal mx = width ? a->maximumWidth() : a->maximumHeight();
        if (set(mn)) l.minimum = static_cast<float>(mn);
        if (set(pf)) l.preferred = static_cast<float>(pf);
        if (set(mx)) l.maximum = static_cast<float>(mx);
    }
    return l;
}

}  // namespace

BoxLayout::BoxLayout(QQuickItem* parent) : QQuickItem(parent) {}

// ~QQuickItem takes the children off one by one, and a child that becomes
// visible that way says so; by then this is no longer a box to lay out.
BoxLayout::~BoxLayout() {
    for (QQuickItem* child : childItems()) {
        disconnect(child, nullptr, this, nullptr);
        // Passing false looks the attached object up without creating one for children that never
        // had it.
        if (QObject* a = qmlAttachedPropertiesObject<BoxLayout>(child, false)) disconnect(a, nullptr, this, nullptr);
    }
}

void BoxLayout::set_field(qreal& field, qreal v) {
    // Writing the same value again ends here, with no signal and no new layout.
    if (field == v) return;
    field = v;
    emit layoutChanged();
    relayout();
}

void BoxLayout::setDirection(Direction d) {
    if (direction_ == d) return;
    direction_ = d;
    emit layoutChanged();
    relayout();
}

void BoxLayout::setAlignment(Alignment a) {
    if (alignment_ == a) return;
    alignment_ = a;
    emit layoutChanged();
    relayout();
}

void BoxLayout::setSpacing(qreal s) { set_field(spacing_, s); }
void BoxLayout::setLeftPadding(qreal p) { set_field(left_, p); }
void BoxLayout::setTopPadding(qreal p) { set_field(top_, p); }
void BoxLayout::setRightPadding(qreal p) { set_field(right_, p); }
void BoxLayout::setBottomPadding(qreal p) { set_field(bottom_, p); }

// Sets the four sides together, for one signal and one layout request instead of up to four.
void BoxLayout::setPadding(qreal p) {
    left_ = top_ = right_ = bottom_ = p;
    emit layoutChanged();
    relayout();
}

void BoxLayout::relayout() {
    // Several changes before a frame end in one layout, since the item is only marked. Changes
    // during creation can be ignored because componentComplete() reads the final values.
    if (isComponentComplete()) polish();
}

void BoxLayout::componentComplete() {
    QQuickItem::componentComplete();
    // itemChange() has already watched children added during creation, but their attached objects
    // may not have existed then; this pass picks them up.
    for (QQuickItem* child : childItems()) watch(child);
    layoutNow();
}

void BoxLayout::itemChange(ItemChange change, const ItemChangeData& value) {
    if (change == ItemChildAddedChange) {
        watch(value.item);
        relayout();
    } else if (change == ItemChildRemovedChange) {
        disconnect(value.item, nullptr, this, nullptr);
        relayout();
    } else if (change == ItemVisibleHasChanged) {
        relayout();
    }
    QQuickItem::itemChange(change, value);
}

void BoxLayout::geometryChange(const QRectF& now, const QRectF& before) {
    QQuickItem::geometryChange(now, before);
    // A move alone needs no layout, as children are positioned relative to the box.
    if (now.size() != before.size()) relayout();
}

void BoxLayout::watch(QQuickItem* child) {
    if (child == nullptr) return;
    // A child can be watched twice, on being added and on completion, so its earlier connections
    // go first.
    disconnect(child, nullptr, this, nullptr);
    connect(child, &QQuickItem::implicitWidthChanged, this, &BoxLayout::relayout);
    connect(child, &QQuickItem::implicitHeightChanged, this, &BoxLayout::relayout);
    connect(child, &QQuickItem::visibleChanged, this, &BoxLayout::relayout);
    const QMetaObject* mo = child->metaObject();
    for (const char* name : {"minimumWidth", "preferredWidth", "maximumWidth", "minimumHeight", "preferredHeight",
                             "maximumHeight", "item"}) {
        const int at = mo->indexOfProperty(name);
        if (at < 0) continue;
        const QMetaProperty p = mo->property(at);
        if (!p.hasNotifySignal()) continue;
        // The notify signal is known only by its index at run time, so the slot is looked up by
        // index too. relayout() must stay a slot or invokable method without arguments, or this
        // lookup finds nothing.
        const int slot = metaObject()->indexOfMethod("relayout()");
        QMetaObject::connect(child, p.notifySignalIndex(), this, slot, Qt::AutoConnection);
    }
    if (auto* a = qobject_cast<BoxAttached*>(qmlAttachedPropertiesObject<BoxLayout>(child, false))) {
        connect(a, &BoxAttached::changed, this, &BoxLayout::relayout);
    }
}

void BoxLayout::layoutNow() {
    // A nested call returns at once; Done clears the flag on every way out of the outer one.
    if (laying_out_) return;
    laying_out_ = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{laying_out_};

    const auto children = childItems();
    std::vector<box::Child> kids;
    kids.reserve(static_cast<std::size_t>(children.size()));
    for (QQuickItem* child : children) {
        const auto* a = qobject_cast<BoxAttached*>(qmlAttachedPropertiesObject<BoxLayout>(child, false));
        box::Child k;
        // Absent children get an entry as well, so that children, kids and rects share one index.
        k.present = present(this, child);
        k.width = limits(child, a, true);
        k.height = limits(child, a, false);
        if (a != nullptr) {
            // The attached object may have appeared after watch() ran. UniqueConnection keeps
            // repeated layouts from adding the same connection again.
            connect(a, &BoxAttached::changed, this, &BoxLayout::relayout, Qt::UniqueConnection);
            if (set(a->stretch())) k.stretch = static_cast<float>(a->stretch());
        }
        kids.push_back(k);
    }
    box::Layout layout;
    layout.direction = direction_ == Row ? box::Direction::Row : box::Direction::Column;
    layout.padding = {static_cast<float>(left_), static_cast<float>(top_), static_cast<float>(right_),
                      static_cast<float>(bottom_)};
    layout.spacing = static_cast<float>(spacing_);
    layout.align = alignment_ == Stretch ? box::Align::Stretch
                   : alignment_ == Start ? box::Align::Start
                   : alignment_ == End   ? box::Align::End
                                         : box::Align::Center;

    const auto wl = box::width_limits(layout, kids);
    const auto hl = box::height_limits(layout, kids);
    // All four limits are stored before the one signal, so a handler never sees a mix of old and
    // new; unchanged limits send none.
    if (wl.minimum != min_w_ || wl.maximum != max_w_ || hl.minimum != min_h_ || hl.maximum != max_h_) {
        min_w_ = wl.minimum;
        max_w_ = wl.maximum;
        min_h_ = hl.minimum;
        max_h_ = hl.maximum;
        emit limitsChanged();
    }
    // Must come before width() and height() are read: an item without an explicit size takes its
    // implicit one, and place() then works with the new size.
    setImplicitSize(wl.preferred, hl.preferred);

    const auto rects = box::place(layout, static_cast<float>(width()), static_cast<float>(height()), kids);
    for (qsizetype i = 0; i < children.size(); ++i) {
        // An absent child keeps the geometry it had last.
        if (!kids[static_cast<std::size_t>(i)].present) continue;
        const auto& r = rects[static_cast<std::size_t>(i)];
        children[i]->setPosition(QPointF(r.x, r.y));
        children[i]->setSize(QSizeF(r.width, r.height));
    }
}

void BoxLayout::updatePolish() { layoutNow(); }

}  // namespace qf::installer::gui
