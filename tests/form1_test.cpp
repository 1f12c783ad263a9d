// The real window on Qt's offscreen platform: its design, the click with its dialog
// answered here, the error and failed-copies boxes, drops and the progress dialog.

#include "app/qt/form1.h"

#include <gtest/gtest.h>
#include <qpa/qwindowsysteminterface.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QDir>
#include <QDropEvent>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontInfo>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTextCursor>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/qt/message_boxes.h"
#include "app/qt/progress_dialog.h"
#include "batch/file_layer.h"
#include "log_lines.h"
#include "modal_answerer.h"
#include "naming/target_name.h"
#include "progress_bytes_cases.h"
#include "temp_folder.h"

namespace namecopy {
namespace {

using testing_support::ChooseFiles;
using testing_support::ModalAnswerer;
using testing_support::ReadFile;
using testing_support::SeenBox;
using testing_support::TempFolder;
namespace fs = std::filesystem;

// The log text that a batch appends: every line of every source, each ending the line.
QString LinesOf(const std::vector<std::string>& sources, const std::string& prefix) {
    return QString::fromStdString(testing_support::LogTextOf(sources, prefix));
}

QString NameOf(const std::string& path) {
    return QString::fromStdString(fs::path(path).filename().string());
}

class Form1Test : public testing::Test {
protected:
    TempFolder in;
    TempFolder out;
    TForm1 form;
    ModalAnswerer answerer;

    QPushButton* Button1 = Child<QPushButton>("Button1");
    QPlainTextEdit* Memo1 = Child<QPlainTextEdit>("Memo1");
    QLineEdit* Edit1 = Child<QLineEdit>("Edit1");
    QLineEdit* Edit2 = Child<QLineEdit>("Edit2");

    Form1Test() {
        Edit1->setText("K5");
        Edit2->setText(QString::fromStdString(out.Text()));
    }

    // The dialog of the next showing.
    QFileDialog* Open1() { return Child<QFileDialog>("Open1"); }

    template <class Widget>
    Widget* Child(const char* name) {
        auto* child = form.findChild<Widget*>(name);
        EXPECT_NE(child, nullptr) << name;
        return child;
    }

    // The next file dialog is answered with these files of the input folder.
    void WillChoose(const std::vector<std::string>& sources) {
        answerer.answerFileDialog = [this, sources](QFileDialog& dialog) {
            QStringList names;
            for (const std::string& source : sources) names << NameOf(source);
            ChooseFiles(dialog, QString::fromStdString(in.path().string()), names);
        };
    }

    std::vector<std::string> Sources(int count) {
        std::vector<std::string> sources;
        for (int i = 0; i < count; ++i)
            sources.push_back(
                in.Write(std::to_string(1000 + i) + "!3Print" + std::to_string(i) + "_10x15.tif",
                         "photo " + std::to_string(i)));
        return sources;
    }

    void Drop(const QStringList& paths, Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction) {
        QMimeData data;
        QList<QUrl> urls;
        for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
        data.setUrls(urls);
        QDragEnterEvent enter(QPoint(400, 300), actions, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&form, &enter);
        ASSERT_TRUE(enter.isAccepted());
        EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
        QDropEvent drop(QPointF(400, 300), actions, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&form, &drop);
        EXPECT_TRUE(drop.isAccepted());
        EXPECT_EQ(drop.dropAction(), Qt::CopyAction);  // a move would delete the originals
        QCoreApplication::sendPostedEvents(&form);     // the batch runs after the drop
    }

    // Clicks Button1 for a batch of `sources` whose progress shows every file and every
    // chunk; `act` runs once, the first time `when` holds of the progress. The dialog
    // shows at once, or after `delay`. Returns how often the dialog was shown.
    int ClickActingWhen(const std::vector<std::string>& sources,
                        const std::function<bool(ProgressDialog*)>& when,
                        const std::function<void(ProgressDialog*)>& act,
                        std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
        form.setProgressDelay(delay);
        form.setProgressInterval(std::chrono::milliseconds(0));
        form.show();
        WillChoose(sources);
        struct ShowWatch : QObject {
            int shown = 0;
            bool eventFilter(QObject* object, QEvent* event) override {
                if (event->type() == QEvent::Show && qobject_cast<ProgressDialog*>(object)) ++shown;
                return false;
            }
        } watch;
        // The dialog is made before the batch starts and is updated whether it shows
        // or not; the first lines in the log say it is there.
        bool acted = false;
        const auto check = [&](ProgressDialog* progress) {
            if (!acted && when(progress)) {
                acted = true;
                act(progress);
            }
        };
        QMetaObject::Connection first;
        first = QObject::connect(Memo1, &QPlainTextEdit::textChanged, [&] {
            QObject::disconnect(first);
            auto* progress = form.findChild<ProgressDialog*>();
            ASSERT_NE(progress, nullptr);
            // Looked at once the window has shown what it took: a bar changes before the
            // file's name does.
            const auto checkOnceShown = [&check, progress] {
                QMetaObject::invokeMethod(
                    progress, [&check, progress] { check(progress); }, Qt::QueuedConnection);
            };
            for (auto* bar : progress->findChildren<QProgressBar*>())
                QObject::connect(bar, &QProgressBar::valueChanged, progress, checkOnceShown);
            // The file named changes more often than the bars with copies made at once, and
            // a fast batch may name every file between two polls: the lines the window
            // takes with a file's progress have it looked at too.
            auto* poll = new QTimer(progress);
            QObject::connect(poll, &QTimer::timeout, progress,
                             [&check, progress] { check(progress); });
            poll->start(std::chrono::milliseconds(1));
            QObject::connect(Memo1, &QPlainTextEdit::textChanged, progress, checkOnceShown);
            check(progress);
        });
        qApp->installEventFilter(&watch);
        Button1->click();
        qApp->removeEventFilter(&watch);
        QObject::disconnect(first);
        return watch.shown;
    }

    // As above, acting when the progress first names file `file` (1 or later) or a later
    // one, as copies made at once may.
    int ClickActingAtFile(const std::vector<std::string>& sources, int file,
                          const std::function<void(ProgressDialog*)>& act,
                          std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
        return ClickActingWhen(
            sources,
            [&sources, file](ProgressDialog* progress) {
                return ShownFile(progress, sources) >= file;
            },
            act, delay);
    }

    // Which of `sources` the progress names as the file under way; -1 if none. With
    // copies made at once it may be a later file than the count says.
    static int ShownFile(ProgressDialog* progress, const std::vector<std::string>& sources) {
        for (const QLabel* label : progress->findChildren<QLabel*>())
            for (std::size_t i = 0; i < sources.size(); ++i)
                if (label->text().toStdString() == file_layer::FileNameOf(sources[i]))
                    return static_cast<int>(i);
        return -1;
    }

    static QProgressBar* FilesBar(ProgressDialog* progress) {
        return progress->findChild<QProgressBar*>("files");
    }
    static QProgressBar* BytesBar(ProgressDialog* progress) {
        return progress->findChild<QProgressBar*>("bytes");
    }

    // Runs `body` inside the application's event loop, as the program runs its
    // handlers; returns what the loop ended with, or -1 when it did not end.
    int InTheEventLoop(const std::function<void()>& body) {
        QTimer::singleShot(0, qApp, body);
        QTimer stuck;  // the loop must end on its own: this fails the test instead
        stuck.setSingleShot(true);
        QObject::connect(&stuck, &QTimer::timeout, [] { QCoreApplication::exit(-1); });
        stuck.start(std::chrono::seconds(30));
        return QApplication::exec();
    }
};

TEST_F(Form1Test, IsTheDesignedWindow) {
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

    EXPECT_EQ(form.objectName(), "Form1");
    EXPECT_EQ(form.windowTitle(), "Form1");
    EXPECT_EQ(form.frameGeometry().topLeft(), QPoint(192, 107));
    EXPECT_EQ(form.frameGeometry().size(), QSize(870, 640));
    EXPECT_EQ(form.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));  // sizeable
    EXPECT_EQ(form.font().pointSize(), 8);
    const QString face = QFontDatabase::families().contains("MS Sans Serif")
                             ? "MS Sans Serif"
                             : QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    EXPECT_EQ(form.font().family(), face);
    EXPECT_EQ(form.focusWidget(), Button1);
    EXPECT_TRUE(form.acceptDrops());
    // A screen reader reads it as a frame.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&form)->role(), QAccessible::Window);
}

TEST_F(Form1Test, HoldsEveryControlWithItsDesignedTextPlaceAndSize) {
    TForm1 fresh;
    struct Control {
        const char* name;
        const char* kind;
        QRect geometry;
        QString text;
    };
    const QString folder = QDir::homePath() + "/";
    const Control table[] = {
        {"Button1", "QPushButton", {16, 9, 75, 25}, "Открыть"},
        {"Memo1", "QPlainTextEdit", {8, 72, 265, 89}, ""},
        {"Edit1", "QLineEdit", {136, 8, 121, 21}, "префикс ПС"},
        {"Edit2", "QLineEdit", {136, 40, 121, 21}, folder},  // "c:\" only on Windows
        {"Label1", "QLabel", {264, 8, 104, 13}, "(K5, T3, T6, Z5, Z9...)"},
        {"Label2", "QLabel", {264, 40, 157, 13}, "куда сложить готовые файлы?"},
    };
    for (const Control& control : table) {
        SCOPED_TRACE(control.name);
        QWidget* widget = fresh.findChild<QWidget*>(control.name);
        ASSERT_NE(widget, nullptr);
        EXPECT_STREQ(widget->metaObject()->className(), control.kind);
        EXPECT_EQ(widget->parentWidget(), &fresh);
        EXPECT_EQ(widget->property(qobject_cast<QPlainTextEdit*>(widget) ? "plainText" : "text")
                      .toString(),
                  control.text);
        if (qobject_cast<QLabel*>(widget)) {
            // A label is never narrower than its text: another face may need more room.
            EXPECT_EQ(widget->pos(), control.geometry.topLeft());
            EXPECT_GE(widget->width(), control.geometry.width());
            EXPECT_GE(widget->width(), widget->sizeHint().width());
            EXPECT_EQ(widget->focusPolicy(), Qt::NoFocus);
        } else {
            EXPECT_EQ(widget->geometry(), control.geometry);
        }
    }
    EXPECT_NE(fresh.findChild<QFileDialog*>("Open1"), nullptr);
}

// A screen reader names every control, and reads each field with the label beside it.
TEST_F(Form1Test, EveryControlHasANameForScreenReadersAndTheLabelsTheirFields) {
    struct Control {
        QWidget* widget;
        QString name;
        QLabel* label;  // beside it, or none
    };
    auto* Label1 = Child<QLabel>("Label1");
    auto* Label2 = Child<QLabel>("Label2");
    const Control table[] = {
        {Button1, "Открыть", nullptr},
        {Edit1, "Префикс", Label1},
        {Edit2, "Папка для готовых файлов", Label2},
        {Memo1, "Журнал", nullptr},
    };
    for (const Control& control : table) {
        SCOPED_TRACE(control.widget->objectName().toStdString());
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(control.widget);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->text(QAccessible::Name), control.name);
        QStringList labelledBy;
        for (const auto& [other, relation] : read->relations(QAccessible::Label))
            labelledBy << other->text(QAccessible::Name);
        EXPECT_EQ(labelledBy, control.label ? QStringList{control.label->text()} : QStringList{});
        if (control.label) {
            EXPECT_EQ(control.label->buddy(), control.widget);
        }
    }
}

TEST_F(Form1Test, MemoWrapsHasNoScrollBarsAndIsEditable) {
    EXPECT_EQ(Memo1->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(Memo1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_FALSE(Memo1->isReadOnly());
}

TEST_F(Form1Test, TabGoesFromButton1ToMemo1ToEdit1ToEdit2AndRoundAgain) {
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    const std::vector<QWidget*> order = {Button1, Memo1, Edit1, Edit2, Button1};
    ASSERT_EQ(form.focusWidget(), order[0]);
    for (std::size_t i = 1; i < order.size(); ++i) {
        QTest::keyClick(form.focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(form.focusWidget(), order[i]) << "after tab " << i;
    }
    EXPECT_EQ(Memo1->toPlainText(), "");  // Tab moved on, it typed nothing
}

TEST_F(Form1Test, AClickCopiesTheChosenFilesAndAppendsTheirLinesAfterWhatTheUserTyped) {
    const std::vector<std::string> sources = {
        in.Write("0457!3Smith_10x15$mat+2.tiff", "smith"),
        in.Write("0458!3Jones_9x13.png", "jones"),
        in.Write("0460!3Plain.tif", "plain")};  // logs an empty line
    QKeyEvent typing(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, "заметка");
    QApplication::sendEvent(Memo1, &typing);
    WillChoose(sources);

    Button1->click();

    EXPECT_EQ(answerer.fileDialogs, 1);
    EXPECT_EQ(out.List(), (std::vector<std::string>{"Jones_K5_9x13.jpg", "Smith_K5_10x15nmatp2.jpg",
                                                    "_K5_Plain.jpg"}));
    EXPECT_EQ(ReadFile(out / "Smith_K5_10x15nmatp2.jpg"), "smith");
    EXPECT_EQ(Memo1->toPlainText(), "заметка\n" + LinesOf(sources, "K5"));
    EXPECT_TRUE(answerer.boxes.empty());

    // The log only grows: a second batch follows the first.
    const std::vector<std::string> more = {in.Write("0459!3Brown_1.tif", "brown")};
    WillChoose(more);
    Button1->click();
    EXPECT_EQ(Memo1->toPlainText(), "заметка\n" + LinesOf(sources, "K5") + LinesOf(more, "K5"));
}

TEST_F(Form1Test, EveryShowingAsksForAnyNumberOfExistingFilesWhateverWasSetBefore) {
    const std::string source = in.Write("a!xSmith_1.tif", "photo");
    struct Seen {
        QFileDialog::FileMode mode;
        QFileDialog::AcceptMode accept;
        QFileDialog::Options options;
    };
    std::vector<Seen> seen;
    answerer.answerFileDialog = [&](QFileDialog& dialog) {
        seen.push_back({dialog.fileMode(), dialog.acceptMode(), dialog.options()});
        dialog.reject();
    };
    Button1->click();
    Open1()->setFileMode(QFileDialog::AnyFile);
    Open1()->setAcceptMode(QFileDialog::AcceptSave);
    Open1()->setOptions(QFileDialog::ReadOnly | QFileDialog::DontConfirmOverwrite);
    Button1->click();

    ASSERT_EQ(seen.size(), 2u);
    for (const Seen& s : seen) {
        EXPECT_EQ(s.mode, QFileDialog::ExistingFiles);
        EXPECT_EQ(s.accept, QFileDialog::AcceptOpen);
        EXPECT_EQ(s.options, QFileDialog::DontUseNativeDialog);  // Qt's own, on any desktop
    }
}

// A user who chose a whole folder of thousands (Ctrl+A) and opens the dialog again finds
// nothing selected, and a letter typed into the name field is taken at once.
TEST_F(Form1Test, AfterAChoiceOfManyFilesTheDialogStartsEmptyAndTakesTyping) {
    constexpr int kFiles = 20000;
    for (int i = 0; i < kFiles; ++i)
        in.Write(std::to_string(100000 + i) + "!xA_" + std::to_string(i) + ".tif", "");
    const QString folder = QString::fromStdString(in.path().string());
    const auto listed = [&](QFileDialog& dialog) {
        auto* view = dialog.findChild<QListView*>(QStringLiteral("listView"));
        EXPECT_NE(view, nullptr);
        return view;
    };
    bool allSelected = false;
    answerer.answerFileDialog = [&](QFileDialog& dialog) {
        dialog.setDirectory(folder);
        QListView* view = listed(dialog);
        if (!view) return dialog.reject();
        // The folder is read in the background, as the user waits for its listing.
        QTRY_COMPARE_WITH_TIMEOUT(view->model()->rowCount(view->rootIndex()), kFiles, 60000);
        view->setFocus();
        QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
        allSelected = dialog.selectedFiles().size() == kFiles;
        static_cast<QDialog&>(dialog).accept();  // as the Open button does
    };
    Button1->click();
    ASSERT_TRUE(allSelected);
    ASSERT_EQ(out.List().size(), std::size_t{kFiles});

    struct Seen {
        QString folder, nameField, afterTyping;
        qsizetype selected = -1;
    } seen;
    answerer.answerFileDialog = [&](QFileDialog& dialog) {
        auto* nameField = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QListView* view = listed(dialog);
        if (!nameField || !view) return dialog.reject();
        seen.folder = dialog.directory().absolutePath();
        seen.nameField = nameField->text();
        seen.selected = view->selectionModel()->selectedIndexes().size();
        // With the earlier choice still in the field, this letter took minutes.
        if (seen.nameField.isEmpty()) QTest::keyClicks(nameField, "1");
        seen.afterTyping = nameField->text();
        dialog.reject();
    };
    Button1->click();

    EXPECT_EQ(answerer.fileDialogs, 2);
    EXPECT_EQ(seen.folder, folder);  // where the last choice was made
    EXPECT_EQ(seen.nameField, "");
    EXPECT_EQ(seen.selected, 0);
    EXPECT_EQ(seen.afterTyping, "1");
}

TEST_F(Form1Test, CancellingTheDialogChangesNothing) {
    in.Write("a!xSmith_1.tif", "photo");
    Memo1->setPlainText("earlier lines\n");

    Button1->click();  // the answerer cancels

    EXPECT_EQ(answerer.fileDialogs, 1);
    EXPECT_EQ(Memo1->toPlainText(), "earlier lines\n");
    EXPECT_TRUE(out.List().empty());
    EXPECT_TRUE(answerer.boxes.empty());
}

TEST_F(Form1Test, AChoiceOfAnyLengthIsCopiedWhole) {
    // More than the 65,519 characters of names that once made a choice come back empty.
    std::vector<std::string> sources;
    for (int i = 0; i < 700; ++i)
        sources.push_back(in.Write(std::to_string(10000 + i) + "!3" + std::string(90, 'n') + "_" +
                                       std::to_string(i) + ".tif",
                                   ""));
    WillChoose(sources);

    Button1->click();

    EXPECT_EQ(out.List().size(), sources.size());
    EXPECT_EQ(Memo1->toPlainText(), LinesOf(sources, "K5"));
}

// A whole folder chosen with Ctrl+A and Open. The dialog writes the chosen names, each
// in quotes, into its name field, which holds only so many characters: names all 40
// characters long make that field end right after an opening quote, where reading the
// field back finds an empty name, the folder itself, and Open would only reopen it.
TEST_F(Form1Test, AWholeFolderChosenInTheDialogReachesTheBatchWhole) {
    constexpr int kNameLength = 40;  // with its quotes and a space, 43 of the field's 32,767
    for (const int files : {20000, 50000}) {
        SCOPED_TRACE(files);
        TempFolder folder, target;
        std::vector<std::string> sources;
        for (int i = 0; i < files; ++i) {
            const std::string number = std::to_string(100000 + i);
            std::string name = number + "!1M_" + number;
            name += std::string(kNameLength - name.size() - 4, 'x') + ".tif";
            sources.push_back(folder.Write(name, ""));
        }
        Edit2->setText(QString::fromStdString(target.Text()));
        const QString logBefore = Memo1->toPlainText();
        const QString path = QString::fromStdString(folder.path().string());
        QString nameField;
        bool busyPointer = false;
        answerer.answerFileDialog = [&](QFileDialog& dialog) {
            dialog.setDirectory(path);
            auto* view = dialog.findChild<QListView*>(QStringLiteral("listView"));
            auto* open = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
            if (!view || !open) return dialog.reject();
            QTRY_COMPARE_WITH_TIMEOUT(view->model()->rowCount(view->rootIndex()), files, 60000);
            // Once the list is sorted, as the user sees it.
            const auto shown = [view](int row) {
                return view->model()->index(row, 0, view->rootIndex()).data().toString();
            };
            QTRY_COMPARE_WITH_TIMEOUT(shown(0), NameOf(sources.front()), 60000);
            QTRY_COMPARE_WITH_TIMEOUT(shown(files - 1), NameOf(sources.back()), 60000);
            // The focus leaves the name field, as when the user clicks into the list: the
            // dialog writes a selection into the field only then.
            dialog.activateWindow();
            if (!QTest::qWaitForWindowActive(&dialog)) return dialog.reject();
            if (QWidget* field = QApplication::focusWidget()) field->clearFocus();
            // The dialog is busy for seconds with this selection, and says so.
            const QMetaObject::Connection watch = QObject::connect(
                view->selectionModel(), &QItemSelectionModel::selectionChanged, [&] {
                    const QCursor* pointer = QApplication::overrideCursor();
                    busyPointer = pointer && pointer->shape() == Qt::WaitCursor;
                });
            QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
            QObject::disconnect(watch);
            if (auto* field = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                nameField = field->text();
            open->button(QDialogButtonBox::Open)->click();
        };

        Button1->click();

        EXPECT_EQ(nameField.size(), 32767);
        EXPECT_TRUE(nameField.endsWith(u" \""))
            << "the name field did not end where it is meant to";
        EXPECT_TRUE(busyPointer);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);  // not once the dialog is idle
        EXPECT_TRUE(answerer.boxes.empty());
        ASSERT_EQ(target.List().size(), std::size_t(files));
        EXPECT_TRUE(Memo1->toPlainText() == logBefore + LinesOf(sources, "K5"));
    }
}

TEST_F(Form1Test, AnIoErrorShowsOneErrorBoxAndTheWindowGoesOn) {
    const std::vector<std::string> sources = {in.Write("a!xFirst_1.tif", "1"),
                                              in.Write("b!xGone_1.tif", "2"),
                                              in.Write("c!xThird_1.tif", "3")};
    answerer.answerFileDialog = [&](QFileDialog& dialog) {
        ChooseFiles(dialog, QString::fromStdString(in.path().string()),
                    {NameOf(sources[0]), NameOf(sources[1]), NameOf(sources[2])});
        fs::remove(sources[1]);  // gone between the choice and its turn
    };

    Button1->click();

    ASSERT_EQ(answerer.boxes.size(), 1u);
    const SeenBox& box = answerer.boxes[0];
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.text, "File not found.");
    EXPECT_EQ(box.title, ApplicationTitle());
    EXPECT_EQ(box.buttons, QMessageBox::Ok);
    EXPECT_EQ(out.List(), std::vector<std::string>{"First_K5_1.jpg"});
    EXPECT_EQ(Memo1->toPlainText(), LinesOf({sources[0]}, "K5"));
    EXPECT_EQ(Edit1->text(), "K5");
    EXPECT_EQ(Edit2->text(), QString::fromStdString(out.Text()));

    // The window goes on: the next click copies.
    WillChoose({sources[2]});
    Button1->click();
    EXPECT_EQ(answerer.boxes.size(), 1u);
    EXPECT_EQ(out.List(), (std::vector<std::string>{"First_K5_1.jpg", "Third_K5_1.jpg"}));
    EXPECT_EQ(Memo1->toPlainText(), LinesOf({sources[0], sources[2]}, "K5"));
}

TEST_F(Form1Test, CopiesThatDidNotHappenAreListedInOneWarningAfterTheBatch) {
    out.Write("Smith_K5_1.jpg", "the earlier print");
    const std::vector<std::string> sources = {in.Write("a!xSmith_1.tif", "new"),
                                              in.Write("b!xJones_1.tif", "jones")};
    WillChoose(sources);

    Button1->click();

    ASSERT_EQ(answerer.boxes.size(), 1u);
    const SeenBox& box = answerer.boxes[0];
    EXPECT_EQ(box.icon, QMessageBox::Warning);
    EXPECT_EQ(box.title, ApplicationTitle());
    EXPECT_EQ(box.buttons, QMessageBox::Ok);
    EXPECT_EQ(box.text,
              "Не скопирован 1 файл:\n\nТам уже есть файл с таким именем:\n"
              "• a!xSmith_1.tif → " +
                  QString::fromStdString(out / "Smith_K5_1.jpg"));
    EXPECT_EQ(ReadFile(out / "Smith_K5_1.jpg"), "the earlier print");
    EXPECT_EQ(ReadFile(out / "Jones_K5_1.jpg"), "jones");
    EXPECT_EQ(Memo1->toPlainText(), LinesOf(sources, "K5"));

    // A batch where every copy is made shows nothing.
    WillChoose({in.Write("c!xBrown_1.tif", "brown")});
    Button1->click();
    EXPECT_EQ(answerer.boxes.size(), 1u);
}

// Ctrl+C copies the whole box, its title, its whole text, its details and its button,
// wherever the focus is in it; Tab reaches its text.
TEST_F(Form1Test, CtrlCCopiesTheWholeTextOfEveryBox) {
    const std::string name = "1!x" + std::string(240, 'W') + "_1.tif";
    struct Case {
        const char* what;
        std::vector<std::string> sources;
        std::string removed;  // between the choice and the batch
        QString prefix;
        QString copied;
    };
    out.Write("Smith_K5_1.jpg", "the earlier print");
    const std::string exists = in.Write("a!xSmith_1.tif", "new");
    const std::string gone = in.Write("b!xGone_1.tif", "gone");
    const std::string long_ = in.Write(name, "long");
    const QString rule = "---------------------------\n";
    const QString title = ApplicationTitle();
    const QString warning =
        "Не скопирован 1 файл:\n\nТам уже есть файл с таким именем:\n• a!xSmith_1.tif → " +
        QString::fromStdString(out / "Smith_K5_1.jpg");
    const QString tooLong = QString::fromStdString(
        "Не скопирован 1 файл:\n\nИмя файла слишком длинное для этого диска:\n• " + name + " → " +
        out / (std::string(240, 'W') + "_K5K5K5K5K5_1.jpg"));
    const Case table[] = {
        {"the error box",
         {gone},
         gone,
         "K5",
         rule + title + "\n" + rule + "File not found.\n" + rule + "OK\n" + rule},
        {"a warning",
         {exists},
         {},
         "K5",
         rule + title + "\n" + rule + warning + "\n" + rule + "OK\n" + rule},
        {"a warning shortened",
         {long_},
         {},
         "K5K5K5K5K5",
         rule + title + "\n" + rule + tooLong + "\n" + rule + "OK\n" + rule},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.what);
        Edit1->setText(c.prefix);
        answerer.answerFileDialog = [&](QFileDialog& dialog) {
            QStringList names;
            for (const std::string& source : c.sources) names << NameOf(source);
            ChooseFiles(dialog, QString::fromStdString(in.path().string()), names);
            if (!c.removed.empty()) fs::remove(c.removed);
        };
        std::vector<QString> copied;
        bool textByTab = false;
        answerer.inspectBox = [&](QMessageBox& box) {
            auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
            textByTab = label && (label->focusPolicy() & Qt::TabFocus);
            for (QWidget* focus : {static_cast<QWidget*>(box.button(QMessageBox::Ok)),
                                   static_cast<QWidget*>(label)}) {
                if (!focus) continue;
                QGuiApplication::clipboard()->clear();
                QTest::keyClick(focus, Qt::Key_C, Qt::ControlModifier);
                copied.push_back(QGuiApplication::clipboard()->text());
            }
        };
        const std::size_t boxes = answerer.boxes.size();

        Button1->click();

        ASSERT_EQ(answerer.boxes.size(), boxes + 1);
        EXPECT_TRUE(textByTab);
        ASSERT_EQ(copied.size(), 2u);
        for (const QString& text : copied) EXPECT_EQ(text, c.copied);
    }
}

// A name too long for the disk: the warning says so, shortens in its middle what would
// not fit the box, and shows it whole in the details.
TEST_F(Form1Test, AWarningShortensWhatDoesNotFitAndShowsItWholeInTheDetails) {
    const std::string name = "1!x" + std::string(240, 'W') + "_1.tif";
    const std::string source = in.Write(name, "long");
    const std::string target = out / (std::string(240, 'W') + "_K5K5K5K5K5_1.jpg");
    Edit1->setText("K5K5K5K5K5");
    WillChoose({source});

    Button1->click();

    ASSERT_EQ(answerer.boxes.size(), 1u);
    const SeenBox& box = answerer.boxes[0];
    EXPECT_EQ(box.icon, QMessageBox::Warning);
    EXPECT_TRUE(box.textFits) << box.text.toStdString();
    EXPECT_TRUE(
        box.text.startsWith("Не скопирован 1 файл:\n\nИмя файла слишком длинное для "
                            "этого диска:\n• 1!xWWW"))
        << box.text.toStdString();
    EXPECT_TRUE(box.text.contains(u'…'));
    EXPECT_EQ(box.details, QString::fromStdString("Не скопирован 1 файл:\n\nИмя файла слишком "
                                                  "длинное для этого диска:\n• " +
                                                  name + " → " + target));
    EXPECT_TRUE(out.List().empty());
}

// The window manager draws the box's title in a font of its own, often bold and larger,
// beside its buttons: even the shortest box leaves it room.
TEST_F(Form1Test, TheErrorBoxIsWideEnoughForItsTitle) {
    const std::string gone = (in.path() / "a!xGone_1.tif").string();
    Drop({QString::fromStdString(gone)}, Qt::CopyAction);

    ASSERT_EQ(answerer.boxes.size(), 1u);
    EXPECT_EQ(answerer.boxes[0].text, "File not found.");
    QFont titleFont = QApplication::font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.5);
    constexpr int kTitleBarButtons = 4 * 24;
    EXPECT_GE(answerer.boxes[0].width,
              QFontMetrics(titleFont).horizontalAdvance(ApplicationTitle()) + kTitleBarButtons);
}

TEST_F(Form1Test, AfterAnIoErrorTheFailedCopiesFollowTheErrorBox) {
    out.Write("Smith_K5_1.jpg", "the earlier print");
    const std::string exists = in.Write("a!xSmith_1.tif", "new");
    const std::string gone = in.Write("b!xGone_1.tif", "gone");
    answerer.answerFileDialog = [&](QFileDialog& dialog) {
        ChooseFiles(dialog, QString::fromStdString(in.path().string()),
                    {NameOf(exists), NameOf(gone)});
        fs::remove(gone);
    };

    Button1->click();

    ASSERT_EQ(answerer.boxes.size(), 2u);
    EXPECT_EQ(answerer.boxes[0].icon, QMessageBox::Critical);
    EXPECT_EQ(answerer.boxes[0].text, "File not found.");
    EXPECT_EQ(answerer.boxes[1].icon, QMessageBox::Warning);
    EXPECT_TRUE(answerer.boxes[1].text.contains("a!xSmith_1.tif"))
        << answerer.boxes[1].text.toStdString();
}

TEST_F(Form1Test, FieldsChangedBetweenClicksApplyToTheNextBatchOnly) {
    TempFolder other;
    const std::vector<std::string> sources = {in.Write("a!xSmith_1.tif", "photo")};
    WillChoose(sources);
    Button1->click();
    Edit1->setText("T3");
    Edit2->setText(QString::fromStdString(other.Text()));
    Button1->click();

    EXPECT_EQ(out.List(), std::vector<std::string>{"Smith_K5_1.jpg"});
    EXPECT_EQ(other.List(), std::vector<std::string>{"Smith_T3_1.jpg"});
    EXPECT_EQ(Memo1->toPlainText(), LinesOf(sources, "K5") + LinesOf(sources, "T3"));
}

TEST_F(Form1Test, DroppedFilesAreCopiedAsIfChosen) {
    const std::vector<std::string> sources = {in.Write("a!xSmith_1.tif", "smith"),
                                              in.Write("b!xJones_1.tif", "jones")};

    Drop({QString::fromStdString(sources[0]), QString::fromStdString(sources[1])});

    EXPECT_EQ(answerer.fileDialogs, 0);
    EXPECT_EQ(out.List(), (std::vector<std::string>{"Jones_K5_1.jpg", "Smith_K5_1.jpg"}));
    EXPECT_EQ(Memo1->toPlainText(), LinesOf(sources, "K5"));
    EXPECT_TRUE(fs::exists(sources[0]));
    EXPECT_TRUE(answerer.boxes.empty());
}

TEST_F(Form1Test, ADropWithAFolderIsRefusedWithItsNameAndCopiesNothing) {
    const std::string file = in.Write("a!xSmith_1.tif", "smith");
    const std::string folder = in.MakeFolder("b!xFolder_1");

    Drop({QString::fromStdString(file), QString::fromStdString(folder)});

    ASSERT_EQ(answerer.boxes.size(), 1u);
    EXPECT_EQ(answerer.boxes[0].icon, QMessageBox::Warning);
    EXPECT_EQ(answerer.boxes[0].title, ApplicationTitle());
    EXPECT_TRUE(answerer.boxes[0].text.endsWith(":\n" + QString::fromStdString(folder)))
        << answerer.boxes[0].text.toStdString();
    EXPECT_TRUE(out.List().empty());
    EXPECT_EQ(Memo1->toPlainText(), "");
}

// Folders are looked for among every dropped path, however many, and named in the
// order dropped.
TEST_F(Form1Test, FoldersAnywhereInALargeDropAreAllNamedInOrder) {
    std::vector<std::string> paths;
    for (int i = 0; i < 9000; ++i) paths.push_back(in.Write(std::to_string(i) + "!xA.tif", ""));
    std::vector<std::string> folders;
    for (std::size_t at : {std::size_t{0}, std::size_t{4500}, paths.size()}) {
        folders.push_back(in.MakeFolder(std::to_string(at) + "!xFolder"));
        paths.insert(paths.begin() + static_cast<std::ptrdiff_t>(at + folders.size() - 1),
                     folders.back());
    }
    QStringList dropped;
    for (const std::string& path : paths) dropped << QString::fromStdString(path);

    Drop(dropped);

    ASSERT_EQ(answerer.boxes.size(), 1u);
    EXPECT_TRUE(answerer.boxes[0].text.endsWith(
        QString::fromStdString(":\n" + folders[0] + "\n" + folders[1] + "\n" + folders[2])))
        << answerer.boxes[0].text.toStdString();
    EXPECT_TRUE(out.List().empty());
}

// The log stays the user's to edit: what the user types can be undone, the program's
// lines never are.
TEST_F(Form1Test, UndoInTheLogTakesBackTheUsersTypingButNeverTheProgramsLines) {
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QTest::keyClicks(Memo1, "note");
    const std::vector<std::string> sources = Sources(30);
    QStringList paths;
    for (const std::string& source : sources) paths << QString::fromStdString(source);
    Drop(paths);
    const QString logged = "note\n" + LinesOf(sources, "K5");
    ASSERT_EQ(Memo1->toPlainText(), logged);

    Memo1->setFocus();
    QTest::keyClicks(Memo1, "ok");
    ASSERT_EQ(Memo1->toPlainText(), logged + "ok");
    QTest::keyClick(Memo1, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(Memo1->toPlainText(), logged);
    QTest::keyClick(Memo1, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(Memo1->toPlainText(), logged);
}

TEST_F(Form1Test, DragsOfAnythingButLocalFilesAreNotTaken) {
    QMimeData web;
    web.setUrls({QUrl("https://example.org/a.jpg")});
    QMimeData text;
    text.setText("a!xSmith_1.tif");
    QMimeData file;
    file.setUrls({QUrl::fromLocalFile(QString::fromStdString(in.Write("a!xSmith_1.tif", "x")))});
    const std::pair<const QMimeData*, Qt::DropActions> table[] = {
        {&web, Qt::CopyAction}, {&text, Qt::CopyAction}, {&file, Qt::MoveAction}};
    for (const auto& [data, actions] : table) {
        QDragEnterEvent enter(QPoint(10, 10), actions, data, Qt::LeftButton, Qt::NoModifier);
        enter.ignore();
        QApplication::sendEvent(&form, &enter);
        EXPECT_FALSE(enter.isAccepted()) << data->formats().join(' ').toStdString();
    }
    // Over the fields the drag falls through to the window.
    for (QWidget* field : {static_cast<QWidget*>(Memo1), Memo1->viewport(),
                           static_cast<QWidget*>(Edit1), static_cast<QWidget*>(Edit2)})
        EXPECT_FALSE(field->acceptDrops()) << field->objectName().toStdString();
}

TEST_F(Form1Test, ALongBatchShowsItsProgressAndCancelStopsBeforeTheNextFile) {
    const std::vector<std::string> sources = Sources(6);
    // Cancel is clicked while the dialog names file 2 or a later one; the lines of the
    // files counted done are in.
    QString logAtFile2;
    int under = -1, countAtFile2 = 0;
    const int shown = ClickActingAtFile(sources, 2, [&](ProgressDialog* progress) {
        logAtFile2 = Memo1->toPlainText();
        countAtFile2 = FilesBar(progress)->value();
        under = ShownFile(progress, sources);
        progress->findChild<QPushButton*>()->click();
    });

    EXPECT_EQ(shown, 1);
    ASSERT_GE(under, 2);
    EXPECT_TRUE(
        logAtFile2.startsWith(LinesOf({sources.begin(), sources.begin() + countAtFile2}, "K5")));
    // The file named was under way and is finished, and perhaps the one after it, whose
    // progress the batch waited on; none after that is made.
    const std::size_t copied = out.List().size();
    EXPECT_GE(copied, static_cast<std::size_t>(under) + 1);
    EXPECT_LE(copied, static_cast<std::size_t>(under) + 2);
    EXPECT_EQ(
        Memo1->toPlainText(),
        LinesOf({sources.begin(), sources.begin() + static_cast<std::ptrdiff_t>(copied)}, "K5"));
    EXPECT_TRUE(answerer.boxes.empty());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(form.findChildren<ProgressDialog*>().empty());
}

// The window system's close request, as Qt's platform plugin hands it on when the
// window manager asks the window to close (WM_DELETE_WINDOW on X11).
void CloseAsTheWindowSystemDoes(QWidget& window) {
    ASSERT_NE(window.windowHandle(), nullptr);
    QWindowSystemInterface::handleCloseEvent(window.windowHandle());
}

// A close during a batch stops it as Cancel does, then closes the window, and with it
// the program, whether it comes before the progress shows or while it shows.
TEST_F(Form1Test, ACloseDuringABatchStopsItAndEndsTheProgram) {
    // Each file's progress waits for the window, so the batch cannot end before the
    // window has heard the close. The window system hands the close on later, after
    // whatever the batch posted meanwhile: the stop holds from the file named when the
    // window hears it.
    const std::vector<std::string> sources = Sources(20);
    struct Case {
        const char* what;
        std::chrono::milliseconds delay;
        bool fromTheWindowSystem;
    };
    const Case table[] = {
        {"the window system's, before the progress shows", std::chrono::hours(1), true},
        {"the window system's, while the progress shows", std::chrono::milliseconds(0), true},
        {"the program's own close()", std::chrono::milliseconds(0), false},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.what);
        TempFolder target;
        Edit2->setText(QString::fromStdString(target.Text()));
        const QString logBefore = Memo1->toPlainText();
        int shown = -1, under = -1, underAtTheClose = -1;
        bool openWhileStopping = false;
        // What the progress names as the window hears the close, before it stops the batch.
        struct CloseWatch : QObject {
            std::function<void()> heard;
            bool eventFilter(QObject*, QEvent* event) override {
                if (event->type() == QEvent::Close) heard();
                return false;
            }
        } closeWatch;
        closeWatch.heard = [&] {
            auto* progress = form.findChild<ProgressDialog*>();
            if (underAtTheClose == -1 && progress) underAtTheClose = ShownFile(progress, sources);
        };
        form.installEventFilter(&closeWatch);
        const int exitCode = InTheEventLoop([&] {
            shown = ClickActingAtFile(
                sources, 2,
                [&](ProgressDialog* progress) {
                    under = ShownFile(progress, sources);
                    if (c.fromTheWindowSystem)
                        CloseAsTheWindowSystemDoes(form);
                    else
                        form.close();
                    openWhileStopping = form.isVisible();
                },
                c.delay);
        });

        form.removeEventFilter(&closeWatch);

        EXPECT_EQ(exitCode, 0);  // the last window closed, and the program's loop ended
        EXPECT_EQ(shown, c.delay.count() == 0 ? 1 : 0);
        EXPECT_TRUE(openWhileStopping);
        const std::size_t copied = target.List().size();
        ASSERT_GE(under, 2);
        ASSERT_GE(underAtTheClose, under);
        // The file named as the window heard the close was under way and is finished, and
        // perhaps the one after it, whose progress the batch waited on; none after that.
        EXPECT_GE(copied, static_cast<std::size_t>(underAtTheClose) + 1);
        EXPECT_LE(copied, static_cast<std::size_t>(underAtTheClose) + 2);
        EXPECT_EQ(Memo1->toPlainText(),
                  logBefore + LinesOf({sources.begin(),
                                       sources.begin() + static_cast<std::ptrdiff_t>(copied)},
                                      "K5"));
        EXPECT_FALSE(form.isVisible());
        EXPECT_TRUE(answerer.boxes.empty());
    }
}

// An exit of the whole application lets the batch end first; then the program's loop
// ends with the exit's code.
TEST_F(Form1Test, AnApplicationExitDuringABatchLetsTheBatchEnd) {
    const std::vector<std::string> sources = Sources(6);
    std::size_t copiedWhenTheClickReturned = 0;
    const int exitCode = InTheEventLoop([&] {
        ClickActingAtFile(sources, 2, [](ProgressDialog*) { QCoreApplication::exit(3); });
        copiedWhenTheClickReturned = out.List().size();
    });

    EXPECT_EQ(exitCode, 3);
    EXPECT_EQ(copiedWhenTheClickReturned, sources.size());
    EXPECT_EQ(Memo1->toPlainText(), LinesOf({sources.begin(), sources.end()}, "K5"));
}

// While a batch runs the window takes no input: no click, key or typing reaches it,
// a drop is refused, and no second batch starts however the click comes.
TEST_F(Form1Test, WhileABatchRunsTheWindowTakesNoInputAndNoSecondBatch) {
    const std::vector<std::string> sources = Sources(6);
    const std::string dropped = in.Write("z!xDropped_1.tif", "dropped");
    bool dropTaken = true;
    ClickActingAtFile(sources, 2, [&](ProgressDialog*) {
        QTest::mouseClick(Button1, Qt::LeftButton);
        QTest::keyClick(Button1, Qt::Key_Return);
        QTest::keyClick(Button1, Qt::Key_Space);
        QTest::keyClicks(Edit1, "T3");
        Button1->click();

        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(QString::fromStdString(dropped))});
        QDragEnterEvent enter(QPoint(400, 300), Qt::CopyAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(&form, &enter);
        QDropEvent drop(QPointF(400, 300), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&form, &drop);
        dropTaken = enter.isAccepted() || drop.isAccepted();
    });
    QCoreApplication::sendPostedEvents(&form);  // where a taken drop would run

    EXPECT_FALSE(dropTaken);
    EXPECT_EQ(answerer.fileDialogs, 1);
    EXPECT_EQ(Edit1->text(), "K5");
    EXPECT_EQ(out.List().size(), sources.size());
    EXPECT_EQ(Memo1->toPlainText(), LinesOf({sources.begin(), sources.end()}, "K5"));
}

// While a batch runs the controls tell a screen reader that they take no input, and
// its actions change nothing: no press, no text set. Afterwards they take input again,
// and the focus is back where it was.
TEST_F(Form1Test, WhileABatchRunsTheControlsSayTheyTakeNoInputAndScreenReadersChangeNothing) {
    const std::vector<std::string> sources = Sources(6);
    const std::vector<QWidget*> controls = {Button1, Edit1, Edit2, Memo1};
    struct Seen {
        std::string control;
        bool disabled = false;
    };
    std::vector<Seen> during;
    ClickActingAtFile(sources, 2, [&](ProgressDialog*) {
        for (QWidget* control : controls) {
            QAccessibleInterface* read = QAccessible::queryAccessibleInterface(control);
            ASSERT_NE(read, nullptr);
            during.push_back({control->objectName().toStdString(), read->state().disabled != 0});
            if (QAccessibleActionInterface* act = read->actionInterface())
                for (const QString& action : act->actionNames()) act->doAction(action);
            if (control == Memo1) continue;  // the log's text is the batch's to add to
            if (QAccessibleEditableTextInterface* edit = read->editableTextInterface())
                edit->replaceText(0, read->textInterface()->characterCount(), "T3");
            read->setText(QAccessible::Value, "T3");
        }
    });
    QCoreApplication::sendPostedEvents();
    QTest::qWait(50);  // a press clicks after a moment

    ASSERT_EQ(during.size(), controls.size());
    for (const Seen& seen : during) EXPECT_TRUE(seen.disabled) << seen.control;
    EXPECT_EQ(answerer.fileDialogs, 1);
    EXPECT_EQ(Edit1->text(), "K5");
    EXPECT_EQ(Edit2->text(), QString::fromStdString(out.Text()));
    EXPECT_EQ(Memo1->toPlainText(), LinesOf({sources.begin(), sources.end()}, "K5"));
    for (QWidget* control : controls) {
        EXPECT_EQ(QAccessible::queryAccessibleInterface(control)->state().disabled, 0u)
            << control->objectName().toStdString();
    }
    EXPECT_EQ(form.focusWidget(), Button1);
}

// A click into the log during a batch leaves its caret where the program put it.
TEST_F(Form1Test, AClickIntoTheLogDuringABatchLeavesItsCaret) {
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    Memo1->setPlainText("first line\nsecond line\n");
    // Enough files that the click comes while the batch runs, however busy the machine.
    const std::vector<std::string> sources = Sources(60);
    int before = -1, after = -1;
    ClickActingAtFile(sources, 2, [&](ProgressDialog*) {
        before = Memo1->textCursor().position();
        const QPoint start = Memo1->cursorRect(QTextCursor(Memo1->document())).center();
        QTest::mouseClick(Memo1->viewport(), Qt::LeftButton, {}, start);
        QTest::mouseDClick(Memo1->viewport(), Qt::LeftButton, {}, start);
        after = Memo1->textCursor().position();
    });

    EXPECT_GT(before, 0);
    EXPECT_EQ(after, before);
    EXPECT_EQ(Memo1->textCursor().position(), Memo1->document()->characterCount() - 1);
}

// Enter on the focused button clicks it, as Space does.
TEST_F(Form1Test, EnterOrSpaceOnTheFocusedButton1OpensTheDialog) {
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    ASSERT_EQ(form.focusWidget(), Button1);
    int expected = 0;
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        QTest::keyClick(form.focusWidget(), key);
        EXPECT_EQ(answerer.fileDialogs, ++expected) << QKeySequence(key).toString().toStdString();
    }
}

// The dialog shows how much of the file under way is copied, in a bar of its own.
TEST(ProgressDialogTest, ShowsTheBytesOfTheFileUnderWay) {
    ProgressDialog dialog(nullptr);
    for (const auto& c : testing_support::kProgressBytesCases) {
        SCOPED_TRACE(c.text);
        dialog.Show(ProgressViewOf({.filesDone = 1,
                                    .filesTotal = 4,
                                    .source = "/in/a!xBig_1.tif",
                                    .bytesDone = c.done,
                                    .bytesTotal = c.total}));
        const QProgressBar* bytes = dialog.findChild<QProgressBar*>("bytes");
        ASSERT_NE(bytes, nullptr);
        // To the bar's step.
        EXPECT_NEAR(
            double(bytes->value() - bytes->minimum()) / (bytes->maximum() - bytes->minimum()),
            c.fraction, 1.0 / (bytes->maximum() - bytes->minimum()));
        EXPECT_EQ(bytes->text(), QString::fromUtf8(c.text));
        const QProgressBar* files = dialog.findChild<QProgressBar*>("files");
        ASSERT_NE(files, nullptr);
        EXPECT_EQ(files->value(), 1);
        EXPECT_EQ(files->maximum(), 4);
    }
}

// A screen reader names both bars and reads each with the label above it.
TEST(ProgressDialogTest, NamesItsBarsForScreenReaders) {
    ProgressDialog dialog(nullptr);
    dialog.Show(ProgressViewOf({.filesDone = 1,
                                .filesTotal = 4,
                                .source = "/in/a!xBig_1.tif",
                                .bytesDone = 1,
                                .bytesTotal = 2}));
    struct Bar {
        const char* bar;
        QString name, label;
    };
    const Bar table[] = {
        {"files", "Файлы", "Обработано файлов: 1 из 4"},
        {"bytes", "Копируемый файл", "a!xBig_1.tif"},
    };
    for (const auto& [bar, name, label] : table) {
        SCOPED_TRACE(bar);
        auto* widget = dialog.findChild<QProgressBar*>(bar);
        ASSERT_NE(widget, nullptr);
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(widget);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->text(QAccessible::Name), name);
        QStringList labelledBy;
        for (const auto& [other, relation] : read->relations(QAccessible::Label))
            labelledBy << other->text(QAccessible::Name);
        EXPECT_EQ(labelledBy, QStringList{label});
    }
}

// Cancel, or a close, in the middle of a large file stops the batch there: the
// unfinished copy is dropped whole, nothing appears under its name, and the batch
// ends quietly.
TEST_F(Form1Test, ACancelOrCloseWithinALargeFileDropsItsCopyAndStopsTheBatch) {
    const std::vector<std::string> sources = {
        in.Write("a!xFirst_1.tif", "first"),
        in.Write("b!xLarge_1.tif", std::string(std::size_t{96} << 20, 'x')),
        in.Write("c!xThird_1.tif", "third")};
    struct Case {
        const char* what;
        std::function<void(ProgressDialog*)> stop;
    };
    const Case table[] = {
        {"Cancel", [](ProgressDialog* progress) { progress->findChild<QPushButton*>()->click(); }},
        {"the window system's close",
         [this](ProgressDialog*) { CloseAsTheWindowSystemDoes(form); }},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.what);
        TempFolder target;
        Edit2->setText(QString::fromStdString(target.Text()));
        bool within = false;
        InTheEventLoop([&] {
            ClickActingWhen(
                sources,
                [](ProgressDialog* progress) {
                    const QProgressBar* bytes = BytesBar(progress);
                    return bytes->value() > bytes->minimum() && bytes->value() < bytes->maximum();
                },
                [&](ProgressDialog* progress) {
                    within = true;
                    c.stop(progress);
                });
            if (!within || form.isVisible()) QCoreApplication::exit(0);
        });
        ASSERT_TRUE(within) << "the progress never showed a part of the large file";

        EXPECT_EQ(target.List(), std::vector<std::string>{"First_K5_1.jpg"});
        EXPECT_TRUE(answerer.boxes.empty());
        form.show();
    }
}

}  // namespace
}  // namespace namecopy
