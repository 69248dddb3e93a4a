// The tri-state check tree: the four SetCheck actions with their propagation, and the click on an
// item's state image.
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidgetItem>

#include <gtest/gtest.h>

#include "engine/ui/controls/tri_state_tree_ctrl.h"

namespace {

using Tree = CTriStateTreeCtrl;

// Two categories of two and one leaves, all unchecked, categories recomputed.
struct Fixture {
    Tree tree;
    QTreeWidgetItem* first = nullptr;
    QTreeWidgetItem* second = nullptr;
    QTreeWidgetItem* a = nullptr;
    QTreeWidgetItem* b = nullptr;
    QTreeWidgetItem* c = nullptr;

    Fixture() {
        first = new QTreeWidgetItem(&tree, QStringList(QStringLiteral("文档")));
        second = new QTreeWidgetItem(&tree, QStringList(QStringLiteral("压缩包")));
        a = new QTreeWidgetItem(first, QStringList(QStringLiteral("A")));
        b = new QTreeWidgetItem(first, QStringList(QStringLiteral("B")));
        c = new QTreeWidgetItem(second, QStringList(QStringLiteral("C")));
        for (QTreeWidgetItem* item : {first, second, a, b, c}) {
            Tree::SetState(item, Tree::kUnchecked);
        }
        tree.expandAll();
    }
    [[nodiscard]] std::vector<int> states() const {
        return {Tree::GetState(first), Tree::GetState(a), Tree::GetState(b), Tree::GetState(second),
                Tree::GetState(c)};
    }
};

}  // namespace

TEST(TriStateTreeTest, ActionsPropagateToChildrenAndRecomputeTheParent) {
    constexpr int U = Tree::kUnchecked, C = Tree::kChecked, M = Tree::kMixed;
    {
        Fixture f;
        f.tree.SetCheck(f.a, Tree::kCheck);
        EXPECT_EQ(f.states(), (std::vector<int>{M, C, U, U, U}));  // one leaf checked: its category mixed
        f.tree.SetCheck(f.b, Tree::kToggle);
        EXPECT_EQ(f.states(), (std::vector<int>{C, C, C, U, U}));
        f.tree.SetCheck(f.a, Tree::kUncheck);
        EXPECT_EQ(f.states(), (std::vector<int>{M, U, C, U, U}));
        // Toggling a mixed item checks it and all its children.
        f.tree.SetCheck(f.first, Tree::kToggle);
        EXPECT_EQ(f.states(), (std::vector<int>{C, C, C, U, U}));
        f.tree.SetCheck(f.first, Tree::kToggle);
        EXPECT_EQ(f.states(), (std::vector<int>{U, U, U, U, U}));
        f.tree.SetCheck(f.second, Tree::kCheck);
        EXPECT_EQ(f.states(), (std::vector<int>{U, U, U, C, C}));
        EXPECT_TRUE(Tree::IsChecked(f.c));
    }
    {
        // Checking an item that is checked changes nothing, not even a stale parent.
        Fixture f;
        Tree::SetState(f.a, C);
        f.tree.SetCheck(f.a, Tree::kCheck);
        EXPECT_EQ(Tree::GetState(f.first), U);
        f.tree.SetCheck(f.first, Tree::kRecompute);
        EXPECT_EQ(Tree::GetState(f.first), M);
        EXPECT_FALSE(Tree::IsChecked(f.first));  // only state 2 counts as checked
    }
}

TEST(TriStateTreeTest, AClickOnTheStateImageTogglesTheItem) {
    Fixture f;
    f.tree.resize(300, 200);
    f.tree.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.tree));
    QSignalSpy spy(&f.tree, &Tree::stateClicked);

    const QRect image = f.tree.StateImageRect(f.a);
    ASSERT_TRUE(image.isValid());
    QTest::mouseClick(f.tree.viewport(), Qt::LeftButton, Qt::NoModifier, image.center());
    EXPECT_EQ(Tree::GetState(f.a), Tree::kChecked);
    EXPECT_EQ(Tree::GetState(f.first), Tree::kMixed);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).value<QTreeWidgetItem*>(), f.a);

    // A click on the text selects without toggling; a right click on the image does nothing.
    const QRect row = f.tree.visualItemRect(f.b);
    QTest::mouseClick(f.tree.viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(row.right() - 5, row.center().y()));
    EXPECT_EQ(Tree::GetState(f.b), Tree::kUnchecked);
    EXPECT_EQ(f.tree.currentItem(), f.b);
    QTest::mouseClick(f.tree.viewport(), Qt::RightButton, Qt::NoModifier,
                      f.tree.StateImageRect(f.b).center());
    EXPECT_EQ(Tree::GetState(f.b), Tree::kUnchecked);

    // Clicking a category's image checks the whole category.
    QTest::mouseClick(f.tree.viewport(), Qt::LeftButton, Qt::NoModifier,
                      f.tree.StateImageRect(f.first).center());
    EXPECT_EQ(Tree::GetState(f.b), Tree::kChecked);
    EXPECT_EQ(spy.count(), 2);
}
