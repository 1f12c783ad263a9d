#include "app/qt/message_boxes.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QSpacerItem>
#include <QStyle>
#include <algorithm>
#include <utility>

#include "app/common/application_title.h"

namespace namecopy {
namespace {

// Room beside the text: the icon and the box's margins.
int AsideText(const QMessageBox& box) {
    constexpr int kMargins = 60;
    return kMargins + box.style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &box);
}

// The widest a box may be: Qt's hard limit for it, the screen's width on a small
// screen, else 480 pixels less, at most 1000.
int WidestBox(const QMessageBox& box) {
    constexpr int kSmallScreen = 1024, kAside = 480, kMost = 1000;
    const int screen = box.screen() ? box.screen()->availableGeometry().width() : kSmallScreen;
    return screen <= kSmallScreen ? screen : std::min(screen - kAside, kMost);
}

// The text with every run without spaces that is wider than `widest` shortened in its
// middle, where "…" marks what is left out; and the width of its widest run.
std::pair<QString, int> FittedText(const QString& text, const QFontMetrics& metrics, int widest) {
    int width = 0;
    QStringList lines = text.split(u'\n');
    for (QString& line : lines) {
        QStringList runs = line.split(u' ');
        for (QString& run : runs) {
            run = metrics.elidedText(run, Qt::ElideMiddle, widest);
            width = std::max(width, metrics.horizontalAdvance(run));
        }
        line = runs.join(u' ');
    }
    return {lines.join(u'\n'), width};
}

// Ctrl+C copies the whole box, as the system's own message boxes do on Windows: its
// title, its text unshortened, its details and its button. A part of the text
// selected first is copied alone.
class CopyWholeBox : public QObject {
public:
    CopyWholeBox(QMessageBox& box, QString whole) : box_(box), whole_(std::move(whole)) {}

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() != QEvent::KeyPress ||
            !static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy))
            return false;
        if (const auto* label = qobject_cast<QLabel*>(object); label && label->hasSelectedText())
            return false;
        const QString rule = QStringLiteral("---------------------------\n");
        QString copied = rule + box_.windowTitle() + u'\n' + rule + whole_ + u'\n' + rule;
        if (!box_.detailedText().isEmpty() && box_.detailedText() != whole_)
            copied += box_.detailedText() + u'\n' + rule;
        for (QAbstractButton* button : box_.buttons())
            if (box_.buttonRole(button) != QMessageBox::ActionRole)
                copied += button->text().remove(u'&') + u'\n';
        QGuiApplication::clipboard()->setText(copied + rule);
        return true;
    }

private:
    QMessageBox& box_;
    const QString whole_;
};

void ShowBox(QWidget* parent, QMessageBox::Icon icon, const BoxText& text) {
    QMessageBox box(icon, ApplicationTitle(), {}, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);  // file names may hold "<" and "&"
    // Qt breaks a box's lines only between runs without spaces and cuts a longer run,
    // as a long file name is, off at the box's edge: the box is made wide enough for
    // its widest run, and a run too wide for any box is shortened there and shown
    // whole in the details.
    const QString whole = QString::fromStdString(text.text);
    const auto [fitted, widestRun] =
        FittedText(whole, box.fontMetrics(), WidestBox(box) - AsideText(box));
    box.setText(fitted);
    box.setDetailedText(
        text.details.empty() && fitted != whole ? whole : QString::fromStdString(text.details));
    // The window manager draws the title in a font of its own, beside its buttons: a
    // box only as wide as "File not found." would cut the title to "na…opy".
    constexpr int kTitleButtons = 160;
    const int titleWidth =
        2 * box.fontMetrics().horizontalAdvance(box.windowTitle()) + kTitleButtons;
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(std::max(titleWidth, widestRun + AsideText(box)), 0,
                                      QSizePolicy::Fixed, QSizePolicy::Minimum),
                      grid->rowCount(), 0, 1, grid->columnCount());
    // The text can be reached with Tab, and copied.
    CopyWholeBox copy(box, whole);
    box.installEventFilter(&copy);
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        label->setTextInteractionFlags(label->textInteractionFlags() |
                                       Qt::TextSelectableByKeyboard);
        label->setFocusPolicy(Qt::StrongFocus);
        label->installEventFilter(&copy);
    }
    box.exec();
}

}  // namespace

QString ApplicationTitle() {
    return QString::fromStdString(
        ApplicationTitleFor(QCoreApplication::applicationFilePath().toStdString()));
}

void ShowErrorBox(QWidget* parent, const std::string& message) {
    ShowBox(parent, QMessageBox::Critical, {WithFinalPeriod(message), {}});
}

void ShowWarningBox(QWidget* parent, const BoxText& text) {
    ShowBox(parent, QMessageBox::Warning, text);
}

}  // namespace namecopy
