// The application's window around the start page, as the program builds it, with a dashboard whose outside
// world is faked: for tests that walk the whole window.
#pragma once

#include "fake_services.h"
#include "screens/all_page.h"
#include "screens/server_status.h"
#include "shell/main_window.h"
#include "shell/window_border.h"
#include "tools/tools.h"

#include <QApplication>
#include <QTest>

#include <memory>

namespace norva::testing {

struct FakedApp
{
    FakeWorld world;
    std::unique_ptr<MainWindow> window;
    AllPage *home = nullptr;

    // Opens it afresh (a new world, its client beside `clientDirectory`), shown and active.
    void open(const QString &clientDirectory)
    {
        window.reset();
        world = FakeWorld();
        world.clientDirectory = clientDirectory;
        home = new AllPage([this](QWidget *parent) {
            auto *state = new ServerStatusState(world.services());
            state->serverUrl = unusedServerUrl;
            return new ServerStatus(state, dashboardTools(), parent);
        });
        window = std::make_unique<MainWindow>(new WindowBorder(home));
        window->whenReady([this] { window->show(); });
        QTRY_VERIFY(window->isVisible());
        QApplication::setActiveWindow(window.get());
        QTRY_VERIFY(window->isActiveWindow());
    }
};

} // namespace norva::testing
