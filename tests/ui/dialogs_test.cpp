// The small dialogs and the hyperlink control: the three answers of the overwrite question, the error
// report's text, and the link's colours, fallbacks and beep.
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

#include "engine/ui/controls/static_link.h"
#include "engine/ui/dialogs.h"
#include "tests/ui/ui_test_support.h"

using namespace ui_testing;

namespace {

std::vector<QString> g_opened;
QString g_openable;

// Installed through SetUrlOpener in place of the real opener, it records every target it is
// handed, in call order, and reports success only for an exact match with g_openable. An empty
// g_openable therefore makes every attempt fail.
bool recordingOpener(const QString& target) {
    g_opened.push_back(target);
    return target == g_openable;
}

}  // namespace

// Each row clicks one caption of the overwrite dialog and expects the matching enum value back.
TEST(DialogsTest, OverwriteQuestionGivesItsThreeAnswers) {
    const struct {
        QString button;
        YesAllNo answer;
    } rows[] = {{QStringLiteral("是(&Y)"), YesAllNo::kYes},
                {QStringLiteral("全部是(&A)"), YesAllNo::kYesToAll},
                {QStringLiteral("否(&N)"), YesAllNo::kNo}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.button.toStdString());
        // A fresh QtUserDialogs is built for each row, so no answer from an earlier row can carry
        // over.
        QtUserDialogs dialogs(nullptr);
        // The answer is armed before AskYesAllNo, because the question is modal and only the
        // queued callback can press its button.
        AnswerNextDialog([&row](QWidget* dialog) { ClickButton(dialog, row.button); }, "CYesNoDlg");
        EXPECT_EQ(dialogs.AskYesAllNo("文件 a.txt 已经存在。是否替换它？"), row.answer);
    }
}

TEST(DialogsTest, ErrorReportShowsTheLogLines) {
    // The log comes in with CRLF endings, and the edit is expected to show them as plain newlines.
    CLogDlg report(QStringLiteral("File a.txt: Succeeded\r\nFile b.txt: Failed\r\n"), nullptr);
    EXPECT_EQ(report.windowTitle(), QStringLiteral("Zantro提示"));
    EXPECT_EQ(report.logEdit()->toPlainText(), QStringLiteral("File a.txt: Succeeded\nFile b.txt: Failed\n"));
    EXPECT_TRUE(report.logEdit()->isReadOnly());
}

TEST(DialogsTest, LinkTurnsPurpleOnceOpenedAndFallsBackToItsTexts) {
    // The opener must be installed before the first Open. It is reset to nullptr at the end so
    // that later tests do not record into these globals.
    SetUrlOpener(recordingOpener);
    CStaticLink link(QStringLiteral("Zantro检查更新"));
    link.SetTarget(QStringLiteral("https://target.example/"));
    link.SetFallback(QStringLiteral("https://fallback.example/"));
    EXPECT_EQ(link.palette().color(QPalette::WindowText), QColor(CStaticLink::kUnvisitedColour));
    EXPECT_EQ(link.cursor().shape(), Qt::PointingHandCursor);
    EXPECT_TRUE(link.font().underline());

    // The target fails, the text is no address, the fallback opens.
    g_openable = QStringLiteral("https://fallback.example/");
    // Open tries the target first, then the link's own caption, then the fallback, and stops at
    // the first success. The recorded list shows all three attempts in that order.
    EXPECT_TRUE(link.Open());
    EXPECT_EQ(g_opened, (std::vector<QString>{QStringLiteral("https://target.example/"),
                                              QStringLiteral("Zantro检查更新"),
                                              QStringLiteral("https://fallback.example/")}));
    // The colour switches to the visited one only after a successful open.
    EXPECT_EQ(link.palette().color(QPalette::WindowText), QColor(CStaticLink::kVisitedColour));

    // Nothing opens: it beeps and says so.
    g_opened.clear();
    g_openable.clear();
    EXPECT_FALSE(link.Open());
    // All three candidates are still tried before Open gives up and returns false.
    EXPECT_EQ(g_opened.size(), 3u);

    // A click opens the target.
    g_opened.clear();
    g_openable = QStringLiteral("https://target.example/");
    // The widget is sized so that the click point (10, 10) lies inside it. The target succeeds
    // first, so only one attempt is recorded.
    link.resize(120, 20);
    QTest::mouseClick(&link, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(g_opened, std::vector<QString>{QStringLiteral("https://target.example/")});
    SetUrlOpener(nullptr);
}
