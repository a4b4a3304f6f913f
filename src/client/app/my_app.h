// The application root: theme, locale, fonts, and the main window around the root page host.
#pragma once

#include "screens/all_page.h"

#include <QObject>

class QApplication;

namespace norva {

class MainWindow;

class MyApp : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *windowTitle = "NorvaBox";

    // `dashboard` makes the page after the start page (`dashboardFactory()` in the program).
    explicit MyApp(AllPage::PageFactory dashboard, QObject *parent = nullptr);
    ~MyApp() override;

    // Builds the window hidden and registers the window-ready action.
    void start();

    MainWindow *window() const { return m_window; }
    AllPage *home() const { return m_home; }

    // The theme for whatever a screen leaves unset; the locale is English (United States).
    static void applyTheme(QApplication &app);
    // Installs the translation of the program's texts for the user's languages, when one is there:
    // "norva_<language>.qm" in the "translations" folder beside the program, or in the resources under
    // ":/i18n". Without one, the texts stay as written.
    static void installTranslation(QApplication &app);

    // Marks a step of start-up in the developer log (norva.app.debug), with the time since the first mark.
    static void startupMilestone(const char *step);

private:
    void windowReady();

    AllPage::PageFactory m_dashboard;
    MainWindow *m_window = nullptr;
    AllPage *m_home = nullptr;
};

} // namespace norva
