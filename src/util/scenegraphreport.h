#pragma once

// With OSTREL_REPORT_FIRST_FRAME set, a Qt Quick window's first frame is
// reported on standard error, for measuring the start-up (bench/startup)
// like for like. Qt only and inline: the benchmark's bare window reports
// with it too.

#include <QAtomicInt>
#include <QByteArray>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSharedPointer>
#include <QThread>

#include <cstdio>
#include <ctime>

// The moment the first frame reaches the screen:
// "ostrel: first frame <CLOCK_MONOTONIC nanoseconds>". Connected before
// reportSceneGraph, so that its report does not delay this one.
inline void reportFirstFrame(QQuickWindow* window)
{
    if (!window || !qEnvironmentVariableIsSet("OSTREL_REPORT_FIRST_FRAME"))
        return;
    auto reported = QSharedPointer<QAtomicInt>::create(0);
    // frameSwapped comes on the thread that draws.
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [reported]() {
            if (!reported->testAndSetOrdered(0, 1))
                return;
            timespec now {};
            clock_gettime(CLOCK_MONOTONIC, &now);
            std::fprintf(stderr, "ostrel: first frame %lld\n",
                         static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
            std::fflush(stderr);
        },
        Qt::DirectConnection);
}

// The render loop and the renderer that drew the first frame:
// "ostrel: scene graph: <basic|threaded> render loop, <renderer> renderer".
inline void reportSceneGraph(QQuickWindow* window)
{
    if (!window || !qEnvironmentVariableIsSet("OSTREL_REPORT_FIRST_FRAME"))
        return;
    auto reported = QSharedPointer<QAtomicInt>::create(0);
    // frameSwapped comes on the thread that draws, its context current.
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [window, reported]() {
            if (!reported->testAndSetOrdered(0, 1))
                return;
            const char* loop = QThread::currentThread() == window->thread() ? "basic" : "threaded";
            const QSGRendererInterface* renderer = window->rendererInterface();
            QByteArray name = "unknown";
            if (renderer && renderer->graphicsApi() == QSGRendererInterface::Software) {
                name = "software";
            } else if (renderer && renderer->graphicsApi() == QSGRendererInterface::OpenGL) {
                name = "OpenGL";
                if (QOpenGLContext* context = QOpenGLContext::currentContext()) {
                    const auto* text = reinterpret_cast<const char*>(context->functions()->glGetString(GL_RENDERER));
                    if (text)
                        name += QByteArray(" (") + text + ')';
                }
            }
            std::fprintf(stderr, "ostrel: scene graph: %s render loop, %s renderer\n", loop, name.constData());
            std::fflush(stderr);
        },
        Qt::DirectConnection);
}
