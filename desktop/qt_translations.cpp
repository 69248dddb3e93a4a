#include "desktop/qt_translations.h"

#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLibraryInfo>
#include <QListView>
#include <QLocale>
#include <QScreen>
#include <QSplitter>
#include <QTranslator>
#include <QTreeView>
#include <cstring>

namespace {

// Texts Qt 6 asks for under QAbstractFileIconProvider (the file chooser's type column), which Qt 5
// asked under QFileIconProvider: the catalogue of Qt 6.4 has no entries for the new name yet.
class MissingQtTexts : public QTranslator {
public:
    using QTranslator::QTranslator;

    QString translate(const char* context, const char* sourceText, const char* /*disambiguation*/,
                      int /*n*/) const override {
        static const struct {
            const char* context;
            const char* source;
            const char* text;
        } kTexts[] = {
            {"QAbstractFileIconProvider", "Folder", "文件夹"},
            {"QAbstractFileIconProvider", "Drive", "驱动器"},
            {"QAbstractFileIconProvider", "File", "文件"},
            {"QAbstractFileIconProvider", "Shortcut", "快捷方式"},
            {"QAbstractFileIconProvider", "Unknown", "未知"},
        };
        for (const auto& entry : kTexts) {
            if (std::strcmp(context, entry.context) == 0 && std::strcmp(sourceText, entry.source) == 0) {
                return QString::fromUtf8(entry.text);
            }
        }
        return {};
    }
    [[nodiscard]] bool isEmpty() const override { return false; }
};

// The chooser's detail view is Qt's own (a QTreeView named "treeView" over a QFileSystemModel); its
// columns are fitted to their contents whenever a folder's listing has arrived. The name column keeps
// what is left, and the chooser opens wide enough that some is left. The places on the left (a
// QListView named "sidebar" in the QSplitter "splitter") are as wide as their longest name, the home
// folder's among them.
class FileChooserColumns : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            if (auto* chooser = qobject_cast<QFileDialog*>(watched)) {
                fit(chooser);
            }
        }
        return false;
    }

private:
    static constexpr const char* kFittedProperty = "zantroColumnsFitted";
    static constexpr int kOpeningWidth = 760;
    static constexpr int kPlacesMargin = 8;  // the list's own spacing around its rows

    static void fit(QFileDialog* chooser) {
        if (chooser->property(kFittedProperty).toBool()) {
            return;
        }
        chooser->setProperty(kFittedProperty, true);
        auto* view = chooser->findChild<QTreeView*>("treeView");
        auto* model = chooser->findChild<QFileSystemModel*>();
        if (view == nullptr || model == nullptr) {
            return;
        }
        const auto fitColumns = [view] {
            for (int column = 1; column < view->header()->count(); ++column) {
                view->resizeColumnToContents(column);
            }
        };
        connect(model, &QFileSystemModel::directoryLoaded, view, fitColumns);
        fitColumns();
        if (chooser->width() < kOpeningWidth) {
            const QScreen* screen = chooser->screen();
            const int room = screen != nullptr ? screen->availableGeometry().width() : kOpeningWidth;
            chooser->resize(std::min(kOpeningWidth, room), chooser->height());
        }
        fitPlaces(chooser);
    }

    static void fitPlaces(QFileDialog* chooser) {
        auto* places = chooser->findChild<QListView*>("sidebar");
        auto* splitter = chooser->findChild<QSplitter*>("splitter");
        if (places == nullptr || splitter == nullptr || splitter->count() != 2) {
            return;
        }
        const int wanted = places->sizeHintForColumn(0) + 2 * places->frameWidth() + kPlacesMargin;
        const QList<int> sizes = splitter->sizes();
        if (sizes[0] < wanted) {
            splitter->setSizes({wanted, std::max(0, sizes[0] + sizes[1] - wanted)});
        }
    }
};

}  // namespace

bool InstallQtTranslations() {
    QCoreApplication* application = QCoreApplication::instance();
    // The application owns what it is given, so it lives as long as the texts are asked for.
    auto* catalogue = new QTranslator(application);
    if (!catalogue->load("qtbase_zh_CN", QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete catalogue;
        return false;
    }
    QCoreApplication::installTranslator(catalogue);
    QCoreApplication::installTranslator(new MissingQtTexts(application));
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    application->installEventFilter(new FileChooserColumns(application));
    return true;
}
