// A bare Qt Quick window for bench_startup: loads bare_window.qml, drawn
// on the GUI thread as the client's window is (the "basic" render loop,
// whatever the environment asks for), and reports its first frame, its
// render loop and its renderer the way the client does with
// OSTREL_REPORT_FIRST_FRAME.

#include "util/scenegraphreport.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    // Read when the first window is made, as in the client (src/main.cpp).
    qputenv("QSG_RENDER_LOOP", "basic");
    engine.load(QUrl(QStringLiteral("qrc:/bench/bare_window.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    if (!window)
        return 1;
    reportFirstFrame(window);
    reportSceneGraph(window);
    window->show();
    return app.exec();
}
