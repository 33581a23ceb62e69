// Shows the sites window and one site's devices, as a console would, for
// sites_windows.py to read over AT-SPI; says "ready" once both are shown.
// It quits by itself after a minute should nobody stop it.

#include "platform/qt/QtLoop.h"
#include "sites/SitesClient.h"
#include "sites/gui/SitesWindow.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <memory>

using namespace nw::sites;

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    nw::QtLoop loop;
    // Nobody listens there: the windows show what they are fed.
    const auto parsed = ParseSitesConfig("[sites]\nurl = mqtt://127.0.0.1:1\n", "atspi-test");
    SitesClient client(*parsed.config, loop, nullptr);
    const auto filters = MakeFilters({"nw/+"});
    std::vector<Update> batch;
    for (const auto &[topic, payload] :
         std::initializer_list<std::pair<const char *, const char *>>{
             {"nw/fine/bridge/state", "online"},
             {"nw/fine/bridge/info", R"({"site":"Fine","commands":true})"},
             {"nw/down/bridge/state", "offline"}})
        batch.push_back(*ParseMessage(filters, topic, payload, true));
    std::unique_ptr<CSitesWindow> window;
    // Once the fed batch is in the model.
    client.onChanges = [&](const Changes &) {
        const Site *fine = client.model().site("nw/fine");
        if (window || !fine)
            return;
        window = std::make_unique<CSitesWindow>(client);
        window->show();
        window->openSite(*fine);
        std::printf("ready\n");
        std::fflush(stdout);
    };
    client.feed(std::move(batch));
    QTimer::singleShot(60'000, &app, &QApplication::quit);
    return app.exec();
}
