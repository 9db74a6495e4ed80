#include <QColor>
#include <QImage>
#include <QSplitter>
#include <QTest>
#include <QTreeWidgetItem>

#include "QOvFolderTreeWidget.h"
#include "QOvGuiTest.h"

// The top-level order of the folder tree, whatever order the rows arrive in.
class QOvFolderTreeWidgetTest : public QObject
{
    Q_OBJECT

    static QStringList topLevelTexts(const QOvFolderTreeWidget& tree)
    {
        QStringList texts;
        for (int i = 0; i < tree.topLevelItemCount(); ++i)
            texts.append(tree.topLevelItem(i)->text(0));
        return texts;
    }

private slots:
    void positionFollowsKeyThenTextIgnoringCase()
    {
        const QList<int> keys{0, 1, 1, 1, 4, 5};
        const QStringList texts{QStringLiteral("Here"), QStringLiteral("alpha"), QStringLiteral("Beta"),
                                QStringLiteral("delta"), QStringLiteral("Deepstore"), QStringLiteral("Deleted Files")};
        const struct {
            int key;
            const char* text;
            int position;
        } cases[] = {
            {0, "zzz", 1},          // after the one of its key, whatever the text
            {1, "Gamma", 4},        // among its key by text
            {1, "BETA", 3},         // equal text ignoring case: after the one there
            {1, "aardvark", 1},
            {2, "Carrystash", 4},   // between the computers and Deepstore
            {3, "Mobile", 4},
            {5, "Another bin", 5},  // equal key, text before: in front of it
            {5, "deleted files", 6}, // equal key and text: behind it
            {9, "", 6},
            {-1, "first", 0},
        };
        for (const auto& c : cases)
            QCOMPARE(QOvFolderTreeWidget::sortedPosition(keys, texts, c.key, QString::fromUtf8(c.text)), c.position);
        QCOMPARE(QOvFolderTreeWidget::sortedPosition({}, {}, 3, QStringLiteral("x")), 0);
    }

    // Rows arrive in any order; the tree shows this computer first (expanded
    // and current), the others by name, the special folders after them and
    // Deleted Files last. Removing a row takes its key with it.
    void insertsRowsInOrderAndMakesThisComputerCurrent()
    {
        QOvFolderTreeWidget tree;
        int currentChanges = 0;
        connect(&tree, &QTreeWidget::currentItemChanged, this, [&currentChanges] { ++currentChanges; });
        const struct {
            int key;
            const char* text;
        } arrivals[] = {
            {5, "Deleted Files"}, {1, "zeta"},       {4, "Deepstore"}, {1, "Alpha"},
            {3, "Mobile Photos"}, {2, "Carrystash"}, {1, "beta"},
        };
        for (const auto& a : arrivals) {
            auto* item = new QTreeWidgetItem(QStringList(QString::fromUtf8(a.text)));
            item->addChild(new QTreeWidgetItem(QStringList(QStringLiteral("child"))));
            tree.insertTopLevelItemSorted(a.key, item);
        }
        // Only this computer's row is made current.
        QCOMPARE(currentChanges, 0);
        auto* here = new QTreeWidgetItem(QStringList(QStringLiteral("Yonder (this computer)")));
        here->addChild(new QTreeWidgetItem(QStringList(QStringLiteral("Documents"))));
        tree.insertTopLevelItemSorted(QOvFolderTreeWidget::ThisComputerKey, here);

        const QStringList expected{QStringLiteral("Yonder (this computer)"), QStringLiteral("Alpha"),
                                   QStringLiteral("beta"), QStringLiteral("zeta"), QStringLiteral("Carrystash"),
                                   QStringLiteral("Mobile Photos"), QStringLiteral("Deepstore"),
                                   QStringLiteral("Deleted Files")};
        QCOMPARE(topLevelTexts(tree), expected);
        QCOMPARE(tree.orderKeys(), (QList<int>{0, 1, 1, 1, 2, 3, 4, 5}));
        QCOMPARE(tree.currentItem(), here);
        QVERIFY(here->isExpanded());
        QVERIFY(!tree.topLevelItem(1)->isExpanded());

        QTreeWidgetItem* beta = tree.topLevelItem(2);
        tree.removeTopLevelItem(beta);
        delete beta;
        QCOMPARE(tree.orderKeys(), (QList<int>{0, 1, 1, 2, 3, 4, 5}));
        tree.insertTopLevelItemSorted(1, new QTreeWidgetItem(QStringList(QStringLiteral("Omega"))));
        QCOMPARE(tree.topLevelItem(2)->text(0), QStringLiteral("Omega"));
        QCOMPARE(tree.orderKeys(), (QList<int>{0, 1, 1, 1, 2, 3, 4, 5}));
        // A row the tree does not hold changes nothing.
        QTreeWidgetItem stray(QStringList(QStringLiteral("stray")));
        tree.removeTopLevelItem(&stray);
        QCOMPARE(tree.orderKeys().size(), tree.topLevelItemCount());
    }

    // While something is dragged over a row, the row is outlined in black;
    // a null rectangle takes the outline away.
    void outlinesTheDropRow()
    {
        QOvFolderTreeWidget tree;
        tree.resize(200, 120);
        tree.setStyleSheet(QStringLiteral("QTreeView { background: white; }"));
        tree.insertTopLevelItemSorted(1, new QTreeWidgetItem(QStringList(QStringLiteral("Row"))));
        tree.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tree));
        const QRect row = tree.visualItemRect(tree.topLevelItem(0)).adjusted(0, 0, -1, 0);
        auto edge = [&tree, &row] {
            const QImage image = tree.viewport()->grab().toImage();
            return image.pixelColor(row.left() + row.width() / 2, row.top());
        };
        tree.setDropHighlight(row);
        QCOMPARE(edge(), QColor(Qt::black));
        tree.setDropHighlight(QRect());
        QVERIFY(edge() != QColor(Qt::black));
    }

    // The pane beside the content grows to show whole names, an expanded
    // child's too, and no wider than its limit for a name of any length.
    void growsToShowWholeNamesUpToALimit()
    {
        const auto names = [](QOvFolderTreeWidget* tree) {
            return static_cast<QAbstractItemView*>(tree)->sizeHintForColumn(0);
        };
        QSplitter splitter;
        auto* tree = new QOvFolderTreeWidget;
        splitter.addWidget(tree);
        splitter.addWidget(new QWidget);
        splitter.resize(1000, 300);
        splitter.setSizes({120, 880});
        splitter.show();
        QVERIFY(QTest::qWaitForWindowExposed(&splitter));
        const int narrow = tree->width();

        auto* computer = new QTreeWidgetItem(QStringList(QStringLiteral("A computer with a long name (this computer)")));
        auto* folder = new QTreeWidgetItem(QStringList(QStringLiteral("a folder whose name is longer still than that")));
        computer->addChild(new QTreeWidgetItem(QStringList(QStringLiteral("x"))));
        folder->addChild(new QTreeWidgetItem(QStringList(QStringLiteral("y"))));
        tree->insertTopLevelItemSorted(QOvFolderTreeWidget::OtherComputerKey, computer);
        QTRY_VERIFY(tree->width() > narrow);
        QTRY_VERIFY(tree->viewport()->width() >= names(tree));
        const int shown = tree->width();
        computer->addChild(folder);
        computer->setExpanded(true);
        QTRY_VERIFY(tree->width() > shown);
        QTRY_VERIFY(tree->viewport()->width() >= names(tree));

        tree->insertTopLevelItemSorted(QOvFolderTreeWidget::OtherComputerKey,
                                       new QTreeWidgetItem(QStringList(QString(10000, QLatin1Char('w')))));
        QTRY_COMPARE(tree->minimumWidth(), int(QOvFolderTreeWidget::kMaximumFittedWidth));
        QTRY_COMPARE(tree->width(), int(QOvFolderTreeWidget::kMaximumFittedWidth));
    }
};

OV1_GUI_TEST(QOvFolderTreeWidgetTest)
#include "QOvFolderTreeWidgetTest.moc"
