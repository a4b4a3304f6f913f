#include "app/my_app.h"

#include "logging.h"
#include "platform/display.h"
#include "screens/all_page.h"
#include "shell/main_window.h"
#include "shell/picture.h"
#include "shell/window_border.h"
#include "shell/window_size.h"
#include "system/styles.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLocale>
#include <QScreen>
#include <QStyleFactory>
#include <QTranslator>

#include <memory>
#include <utility>

namespace norva {

MyApp::MyApp(AllPage::PageFactory dashboard, QObject *parent) : QObject(parent), m_dashboard(std::move(dashboard))
{
}

void MyApp::startupMilestone(const char *step)
{
    // One clock for the whole process: the first call starts it and logs about 0 ms, and later
    // marks count from there, even when the debug category is off.
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    qCDebug(lcApp, "%6.1f ms  %s", clock.nsecsElapsed() / 1e6, step);
}

MyApp::~MyApp()
{
    // The window is created without a QObject parent, so it is deleted here; if start() never ran,
    // the pointer is null and nothing happens.
    delete m_window;
}

void MyApp::installTranslation(QApplication &app)
{
    // The locale stays English (US) for numbers and times; only the words follow the user's languages.
    const QLocale user = QLocale::system();
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/translations");
    for (const QString &folder : {beside, QStringLiteral(":/i18n")}) {
        auto translator = std::make_unique<QTranslator>(&app);
        if (translator->load(user, QStringLiteral("norva"), QStringLiteral("_"), folder)) {
            QCoreApplication::installTranslator(translator.release());
            return;
        }
    }
}

void MyApp::applyTheme(QApplication &app)
{
    // The start page's pictures decode on the other core while the style and the fonts load.
    Picture::preload({QStringLiteral(":/assets/images/bg1.png"),
                      QStringLiteral(":/assets/images/logos/logo.png"),
                      QStringLiteral(":/assets/images/link.png")});
    platform::fontsWarmedUp();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    app.setLayoutDirection(Qt::LeftToRight);
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // The same light scheme also when the system is in dark mode.
    QPalette p;
    // fromRgba() keeps the alpha byte, which QColor's plain QRgb constructor ignores; the
    // see-through highlight below depends on it.
    const auto c = [](QRgb rgba) { return QColor::fromRgba(rgba); };
    p.setColor(QPalette::Window, c(theme::surface));
    p.setColor(QPalette::WindowText, c(theme::onSurface));
    p.setColor(QPalette::Base, c(theme::surface));
    p.setColor(QPalette::AlternateBase, c(theme::surfaceContainerHighest));
    p.setColor(QPalette::Text, c(theme::onSurface));
    p.setColor(QPalette::PlaceholderText, c(theme::onSurfaceVariant));
    p.setColor(QPalette::Button, c(theme::secondaryContainer));
    p.setColor(QPalette::ButtonText, c(theme::onSurface));
    // Being translucent, the selection tints the background, so selected text can keep its normal
    // colour.
    p.setColor(QPalette::Highlight, c(palette::withOpacity(theme::primary, 40)));
    p.setColor(QPalette::HighlightedText, c(theme::onSurface));
    p.setColor(QPalette::Link, c(theme::primary));
    p.setColor(QPalette::ToolTipBase, c(theme::inverseSurface));
    p.setColor(QPalette::ToolTipText, c(theme::inverseOnSurface));
    p.setColor(QPalette::Light, c(theme::primaryContainer));
    p.setColor(QPalette::Mid, c(theme::outline));
    p.setColor(QPalette::BrightText, c(theme::onPrimary));
    app.setPalette(p);
    AppTextStyles::loadFonts();
    QFont body = AppTextStyles::font(14);
    app.setFont(body);
    startupMilestone("theme and fonts");
}

void MyApp::start()
{
    m_home = new AllPage(m_dashboard, platform::screenDpi(QGuiApplication::primaryScreen()));
    m_window = new MainWindow(new WindowBorder(m_home));
    startupMilestone("window built");
    m_window->whenReady([this] {
        startupMilestone("first frame drawn");
        windowReady();
    });
}

void MyApp::windowReady()
{
    m_window->setSizeCentered(window::size);
    m_window->setMinimumSize(window::size);
    m_window->setMaximumSize(window::size);
    m_window->setWindowTitle(QString::fromLatin1(windowTitle));
    m_window->show();
    startupMilestone("shown");
    platform::sessionBusWarmedUp();
}

} // namespace norva
