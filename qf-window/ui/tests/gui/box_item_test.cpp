// The Box item while it is destroyed: its children outlive it as items and
// say so (a child of a hidden box becomes visible when the box lets it go);
// nothing of that may reach the box any more.

#include <QQuickItem>

#include <gtest/gtest.h>

#include "qf/installer/gui/box_item.hpp"

namespace gui = qf::installer::gui;

namespace {

class Child : public QQuickItem {
public:
    int watchers_of_visible() const { return receivers(SIGNAL(visibleChanged())); }
};

}  // namespace

TEST(BoxItem, AChildLetGoWhileTheBoxIsDestroyedNoLongerReachesIt) {
    auto* box = new gui::BoxLayout;
    box->setVisible(false);
    Child child;
    child.setParentItem(box);
    child.setImplicitWidth(40);
    ASSERT_FALSE(child.isVisible());

    bool told = false;
    int watchers = -1;
    QObject::connect(&child, &QQuickItem::visibleChanged, &child, [&] {
        told = true;
        watchers = child.watchers_of_visible();
    });
    delete box;

    ASSERT_TRUE(told) << "the child never became visible";
    EXPECT_EQ(watchers, 1) << "the box still listened to its child while being destroyed";
    EXPECT_EQ(child.parentItem(), nullptr);
}
