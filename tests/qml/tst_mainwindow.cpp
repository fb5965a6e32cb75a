// The application window with a real Model: it comes up without a single
// QML warning, its pages switch, and what it shows follows the model.

#include "../appmodel/serverlists.h"
#include "model/model.h"
#include "qml/qmlregistration/componentcachemanager.h"
#include "resources.h"
#include "testsupport.h"

#include <QDir>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <functional>

namespace {

// Messages collected by collectQmlWarnings, shared by every test slot. expectNoQmlWarnings empties
// it, and cleanupTestCase checks it once more, so a warning left over from one slot also fails a
// later check.
QStringList g_qmlWarnings;
// The handler that was in place before initTestCase installed collectQmlWarnings. Messages are
// passed on to it, and cleanupTestCase puts it back. The null check means nothing is forwarded
// when there is no handler.
QtMessageHandler g_previousHandler = nullptr;

// Every warning of the QML engine, of a QML file or of script code.
void collectQmlWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // The category pointer may be null, so it is read as an empty string before any comparison.
    const QString category = QString::fromLatin1(context.category ? context.category : "");
    // A message counts as QML when its category is "qml" or "js", or starts with "qt.qml" or
    // "qt.quick", or when its text names a QML file position. For example, "qrc:/qml/main.qml:12:
    // TypeError" logged under the default category still matches through ".qml:".
    const bool fromQml = category == QLatin1String("qml") || category == QLatin1String("js")
        || category.startsWith(QLatin1String("qt.qml")) || category.startsWith(QLatin1String("qt.quick"))
        || message.contains(QLatin1String(".qml:"));
    // Debug and info messages are never recorded, so console.log output cannot fail a test.
    // Warnings, critical and fatal messages from QML are recorded.
    if (type != QtDebugMsg && type != QtInfoMsg && fromQml)
        g_qmlWarnings << message;
    // Every non-debug message, recorded or not, is still forwarded. Debug messages are forwarded
    // only when OSTREL_TEST_VERBOSE is set.
    if (g_previousHandler && (type != QtDebugMsg || qEnvironmentVariableIsSet("OSTREL_TEST_VERBOSE")))
        g_previousHandler(type, context, message);
}

// Depth-first walk over visual children (childItems, not QObject children). Matches are appended
// in pre-order; root itself is not tested. found is not cleared here, so callers that search
// repeatedly must clear it themselves.
void findItems(QQuickItem* root, const QString& objectName, QList<QQuickItem*>& found)
{
    const QList<QQuickItem*> children = root->childItems();
    for (QQuickItem* child : children) {
        if (child->objectName() == objectName)
            found << child;
        findItems(child, objectName, found);
    }
}

} // namespace

// QTest runs the slots in declaration order against one window and one model. Each slot restores
// what later slots rely on, such as the Connect page and the standard skin. The window, engine and
// model are created once in initTestCase and deleted in cleanupTestCase.
class TestMainWindow : public QObject
{
    Q_OBJECT

    Model* m_model = nullptr;
    // Loads main.qml and holds the context properties "viewmodel" and "componentCache".
    QQmlApplicationEngine* m_engine = nullptr;
    ComponentCacheManager* m_cache = nullptr;
    // The single root object of main.qml; it must be a QQuickWindow named "mainWindow".
    QQuickWindow* m_window = nullptr;

    // Searches the whole visual tree under the window's content item, not only direct children.
    QQuickItem* item(const QString& objectName) const
    {
        QList<QQuickItem*> found;
        findItems(m_window->contentItem(), objectName, found);
        // Pages on their way out may still be in the tree: the visible one.
        for (QQuickItem* candidate : found) {
            // The first visible match wins. A hidden match is used only when no match is visible.
            if (candidate->isVisible())
                return candidate;
        }
        // value(0) gives nullptr when nothing matched, so callers can test the result or keep
        // polling.
        return found.value(0);
    }

    QString text(const QString& objectName) const
    {
        QQuickItem* found = item(objectName);
        // A missing item yields "<no Name>" rather than an empty string. For example, when
        // ConnectStateText is expected to be "" in the connected state, a missing item still fails
        // the comparison.
        return found ? found->property("text").toString() : QStringLiteral("<no %1>").arg(objectName);
    }

    // Reads the StackView's currentItem. An empty name while the stack or page is not yet there
    // lets QTRY comparisons keep polling.
    QString currentPageName(const QString& stackName = QStringLiteral("StandartSkinStackView")) const
    {
        QQuickItem* stack = item(stackName);
        auto* page = stack ? stack->property("currentItem").value<QQuickItem*>() : nullptr;
        return page ? page->objectName() : QString();
    }

    void click(const QString& objectName)
    {
        QQuickItem* target = item(objectName);
        // On failure QVERIFY2 returns only from click; the calling slot goes on to its own checks.
        QVERIFY2(target, qPrintable(objectName));
        // Clicks the item's centre in scene coordinates, which are the window's coordinates. An
        // item still sliding in is hit where it is at that moment.
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(m_window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }

    // Set OSTREL_WINDOW_SCREENSHOTS to a directory to keep a picture of
    // every state the test visits.
    void screenshot(const QString& name)
    {
        // When the variable is unset, nothing is waited for or saved, so normal runs are not
        // slowed.
        const QString dir = qEnvironmentVariable("OSTREL_WINDOW_SCREENSHOTS");
        if (dir.isEmpty())
            return;
        // A fixed 400 ms pause before grabbing, so the picture shows the settled state.
        QTest::qWait(400); // let transitions end
        QDir().mkpath(dir);
        // Saved as <dir>/<name>.png, e.g. <dir>/state-connected.png.
        m_window->grabWindow().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

    void expectNoQmlWarnings()
    {
        // Copied and cleared before the check: QVERIFY2 returns on failure, so clearing afterwards
        // would leave the same warnings to fail every later slot.
        const QStringList warnings = g_qmlWarnings;
        g_qmlWarnings.clear();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    }

private slots:
    // Builds the shared fixture in a needed order. The message handler is installed before the
    // engine exists, so warnings from loading are caught. Context properties are set before load,
    // so main.qml's first binding evaluations find them. Then the test waits for the standard skin
    // to show its Connect page.
    void initTestCase()
    {
        initResources();
        // Keeps the handler that was active, for forwarding and for restoring in cleanupTestCase.
        g_previousHandler = qInstallMessageHandler(collectQmlWarnings);
        m_model = new Model(nullptr);
        m_engine = new QQmlApplicationEngine;
        m_model->setQmlApplicationEngine(m_engine);
        m_cache = new ComponentCacheManager(m_engine);
        // Keeps the engine's garbage collector from deleting the model, which this test deletes
        // itself.
        QQmlEngine::setObjectOwnership(m_model, QQmlEngine::CppOwnership);
        m_engine->rootContext()->setContextProperty(QStringLiteral("viewmodel"), m_model);
        m_engine->rootContext()->setContextProperty(QStringLiteral("componentCache"), m_cache);
        m_engine->load(QUrl(QStringLiteral("qrc:/qml/main.qml")));
        // A failed load leaves no root object, so the count tells a broken main.qml apart from a
        // loaded one.
        QCOMPARE(m_engine->rootObjects().size(), 1);
        m_window = qobject_cast<QQuickWindow*>(m_engine->rootObjects().first());
        QVERIFY(m_window);
        QCOMPARE(m_window->objectName(), QStringLiteral("mainWindow"));
        m_window->show();
        // Items have no final geometry or visibility until the window is exposed.
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
        // The skin is created after the window shows; QTRY polls for up to 5000 ms.
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("standartSkin")), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(currentPageName(), QStringLiteral("StandartSkinPageConnect"), 5000);
        // A minimum size check, so clicks at item centres land inside the window.
        QVERIFY(m_window->width() > 200 && m_window->height() > 300);
        screenshot(QStringLiteral("connect"));
        expectNoQmlWarnings();
    }

    void cleanupTestCase()
    {
        // The engine and its QML objects go before the model and the cache they bind to, so no
        // binding reads a deleted context object.
        delete m_engine;
        delete m_cache;
        // Stops the model before deleting it.
        if (m_model)
            m_model->stop();
        delete m_model;
        // The handler is restored before the final check, so the check's own output goes to the
        // previous handler.
        qInstallMessageHandler(g_previousHandler);
        // Catches warnings raised during teardown, or left by a slot that checks g_qmlWarnings
        // without clearing it.
        QVERIFY2(g_qmlWarnings.isEmpty(), qPrintable(g_qmlWarnings.join(QLatin1Char('\n'))));
    }

    // Visits each footer page and ends on Connect, the page later slots expect.
    void footerSwitchesPagesAndDropsTheOldOnes()
    {
        // QPointer turns null when the original Connect page is destroyed, which the end of the
        // test relies on.
        QPointer<QQuickItem> connectPage = item(QStringLiteral("StandartSkinPageConnect"));
        QVERIFY(connectPage);
        const QList<QPair<QString, QString>> pages = {
            { "FooterPreferences", "StandartSkinPagePreferences" },
            { "FooterAdvanced", "StandartSkinPageAdvanced" },
            { "FooterNews", "StandartSkinPageNews" },
            { "FooterHelp", "StandartSkinPageHelp" },
            { "FooterConnect", "StandartSkinPageConnect" },
        };
        for (const auto& page : pages) {
            click(page.first);
            // Each click must make the named page the stack's current item.
            QTRY_COMPARE_WITH_TIMEOUT(currentPageName(), page.second, 5000);
            // The footer button must also show itself as selected.
            QTRY_VERIFY_WITH_TIMEOUT(item(page.first)->property("isSelected").toBool(), 5000);
            screenshot(page.second);
        }
        // The first Connect page was destroyed when it left the stack.
        QTRY_VERIFY_WITH_TIMEOUT(connectPage.isNull(), 5000);
        expectNoQmlWarnings();
    }

    // Four rows: only Connecting and Disconnecting show a state text, and only Connected shows the
    // elapsed time.
    void connectionStateText_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("stateText");
        QTest::addColumn<bool>("elapsedShown");
        QTest::newRow("connecting") << int(Constants::ConnectState_Connecting) << "CONNECTING..." << false;
        QTest::newRow("connected") << int(Constants::ConnectState_Connected) << "" << true;
        QTest::newRow("disconnecting") << int(Constants::ConnectState_Disconnecting) << "DISCONNECTING..." << false;
        QTest::newRow("disconnected") << int(Constants::ConnectState_Disconnected) << "" << false;
    }

    void connectionStateText()
    {
        QFETCH(int, state);
        QFETCH(QString, stateText);
        QFETCH(bool, elapsedShown);
        // A connected time 65 s in the past, so the elapsed text is over a minute and not zero.
        m_model->setConnectedTime(QDateTime::currentDateTime().addSecs(-65));
        m_model->setVisualConnectionState(Constants::ConnectState(state));
        // An empty expected text works because text() reports a missing item as "<no ...>".
        QTRY_COMPARE_WITH_TIMEOUT(text(QStringLiteral("ConnectStateText")), stateText, 5000);
        QCOMPARE(item(QStringLiteral("ElapsedTimeText"))->isVisible(), elapsedShown);
        // The cancel hint is visible in the Connecting row only.
        QCOMPARE(item(QStringLiteral("ClickToCancelText"))->isVisible(),
                 state == int(Constants::ConnectState_Connecting));
        if (elapsedShown) {
            // The page shows the model's text for the connected time, once a second.
            const QStringList expected = { m_model->getElapsedTimeString(m_model->connectedTime()),
                                           m_model->getElapsedTimeString(m_model->connectedTime().addSecs(-1)) };
            QTRY_VERIFY_WITH_TIMEOUT(expected.contains(text(QStringLiteral("ElapsedTimeText"))), 5000);
        }
        // Names pictures by row, e.g. "state-connecting".
        screenshot(QStringLiteral("state-") + QTest::currentDataTag());
        expectNoQmlWarnings();
    }

    void selectedLocationFollowsTheModel()
    {
        // A location built by hand with id, code and name "de"/"Frankfurt".
        Location::Ptr location(new Location(QStringLiteral("de")));
        location->setCode(QStringLiteral("de"));
        location->setName(QStringLiteral("Frankfurt"));
        m_model->setSelectedLocation(location);
        QTRY_COMPARE_WITH_TIMEOUT(text(QStringLiteral("LocationCombo")), QStringLiteral("Frankfurt"), 5000);
        QCOMPARE(item(QStringLiteral("LocationCombo"))->property("firstFlagSource").toString(),
                 QStringLiteral("qrc:///Images/flags/de.png"));
        // Renaming the selected object, without selecting it again, must also update the combo.
        location->setName(QStringLiteral("Frankfurt am Main"));
        QTRY_COMPARE_WITH_TIMEOUT(text(QStringLiteral("LocationCombo")), QStringLiteral("Frankfurt am Main"), 5000);
        m_model->setExternalIP(QStringLiteral("192.0.2.7"));
        // The IP panel exposes its shown text through its "value" property.
        QTRY_COMPARE_WITH_TIMEOUT(item(QStringLiteral("IpAddressPanel"))->property("value").toString(),
                                  QStringLiteral("192.0.2.7"), 5000);
        screenshot(QStringLiteral("location"));

        // Locations from a server list carry no name: their caption is shown.
        Location::Ptr listed(new Location(QString()));
        // Only city, country and caption are set; the name stays empty.
        listed->setCity(QStringLiteral("Zurich"));
        listed->setCountry(QStringLiteral("Switzerland"));
        listed->setCaption(QStringLiteral("Switzerland - Zurich"));
        m_model->setSelectedLocation(listed);
        QTRY_COMPARE_WITH_TIMEOUT(text(QStringLiteral("LocationCombo")), QStringLiteral("Switzerland - Zurich"), 5000);

        // A null pointer clears the selection, and the combo falls back to its placeholder text.
        m_model->setSelectedLocation(Location::Ptr());
        QTRY_COMPARE_WITH_TIMEOUT(text(QStringLiteral("LocationCombo")), QStringLiteral("Select location"), 5000);
        expectNoQmlWarnings();
    }

    void newsBadgeCountsUnreadNews()
    {
        // Taken once and reused, so the same item must show and hide; the badge starts hidden.
        QQuickItem* badge = item(QStringLiteral("FooterNewsBadge"));
        QVERIFY(badge);
        QVERIFY(!badge->isVisible());
        // A non-zero counter shows the badge and zero hides it again.
        m_model->setNewsAttentionCounter(3);
        QTRY_VERIFY_WITH_TIMEOUT(badge->isVisible(), 5000);
        m_model->setNewsAttentionCounter(0);
        QTRY_VERIFY_WITH_TIMEOUT(!badge->isVisible(), 5000);
        expectNoQmlWarnings();
    }

    void toastShowsTheModelsMessage()
    {
        // The second argument is left empty.
        m_model->showToast(QStringLiteral("VPN disconnected"), QString());
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("MessageBox"))->isVisible(), 5000);
        QCOMPARE(text(QStringLiteral("MessageBox_text")), QStringLiteral("VPN disconnected"));
        screenshot(QStringLiteral("toast"));
        // A click on the message box dismisses it.
        click(QStringLiteral("MessageBox"));
        QTRY_VERIFY_WITH_TIMEOUT(!item(QStringLiteral("MessageBox"))->isVisible(), 5000);
        expectNoQmlWarnings();
    }

    // The model's navigation signals open the selectors; the protocol list
    // shows the catalogue with the model's choice marked.
    void protocolSelectorMarksTheSelection()
    {
        // Uses the catalogue's second entry, so it needs at least two protocols. Choosing a
        // non-first entry shows the mark follows the model and not the list position.
        const Protocol::Ptr second = m_model->protocols()->elem(1);
        QVERIFY(second);
        m_model->setSelectedProtocol(second);
        // Emitting the model's signal directly stands in for the model's request to open the
        // protocol selector.
        emit m_model->goSelectProtocol();
        QQuickItem* selector = item(QStringLiteral("ProtocolSelector"));
        QTRY_VERIFY_WITH_TIMEOUT(selector->isVisible(), 5000);
        QList<QQuickItem*> captions;
        QTRY_COMPARE_WITH_TIMEOUT(
            (captions.clear(), findItems(selector, QStringLiteral("SelectorItemCaption"), captions), captions.size()),
            m_model->protocols()->count(), 5000);
        QStringList selected;
        for (QQuickItem* caption : captions) {
            // The chosen row is the one with a demiBold caption; exactly one such row is expected.
            if (caption->property("demiBold").toBool())
                selected << caption->property("text").toString();
        }
        QCOMPARE(selected, QStringList({ second->name() }));
        screenshot(QStringLiteral("protocol-selector"));
        // Closes the selector through its own QML function, called by name.
        QMetaObject::invokeMethod(selector, "doLocalBack");
        QTRY_VERIFY_WITH_TIMEOUT(!selector->isVisible(), 5000);
        expectNoQmlWarnings();
    }

    // The location chooser lists the model's valid locations under their
    // regions, with flags, latency and the model's choice marked.
    void locationSelectorListsValidLocations()
    {
        // Two regions; "us" goes to America and the other three to Europe.
        const Region::Ptr europe(new Region(QStringLiteral("eu")));
        europe->setCaption(QStringLiteral("Europe"));
        const Region::Ptr america(new Region(QStringLiteral("am")));
        america->setCaption(QStringLiteral("America"));
        QList<Location::Ptr> locations;
        const QList<QStringList> rows = { { "de", "Frankfurt", "Germany" },
                                          { "nl", "Amsterdam", "Netherlands" },
                                          { "deat", "Vienna via Frankfurt", "Austria" },
                                          { "us", "New York", "USA" } };
        for (const QStringList& row : rows) {
            Location::Ptr location(new Location(row[0]));
            location->setCode(row[0]);
            location->setName(row[1]);
            location->setCountry(row[2]);
            location->setRegion(row[0] == QLatin1String("us") ? america : europe);
            locations << location;
        }
        // Only Frankfurt gets a latency value.
        locations[0]->setPingMs(23);
        // Regions are set before the locations that refer to them.
        m_model->regions()->setList({ europe, america });
        m_model->validLocations()->setList(locations);
        // Index 2, so the marked row is expected to read "Vienna via Frankfurt".
        m_model->setSelectedLocation(locations[2]);

        emit m_model->goSelectLocation();
        QQuickItem* selector = item(QStringLiteral("LocationSelector"));
        QTRY_VERIFY_WITH_TIMEOUT(selector->isVisible(), 5000);
        QList<QQuickItem*> captions;
        QTRY_COMPARE_WITH_TIMEOUT(
            (captions.clear(), findItems(selector, QStringLiteral("SelectorItemCaption"), captions), captions.size()),
            locations.size(), 5000);
        QStringList selected;
        for (QQuickItem* caption : captions) {
            if (caption->property("demiBold").toBool())
                selected << caption->property("text").toString();
        }
        QCOMPARE(selected, QStringList({ "Vienna via Frankfurt" }));
        screenshot(QStringLiteral("location-selector"));
        QMetaObject::invokeMethod(selector, "doLocalBack");
        QTRY_VERIFY_WITH_TIMEOUT(!selector->isVisible(), 5000);
        // Clears the selection and both lists, so later slots do not see these test locations.
        m_model->setSelectedLocation(Location::Ptr());
        m_model->validLocations()->setList({});
        m_model->regions()->setList({});
        expectNoQmlWarnings();
    }

    // A list update picks the chosen location's region again: the marked
    // region tab and the rows shown stay the same region.
    void locationSelectorTabAgreesWithTheRowsAfterAnUpdate()
    {
        // Loads the server lists from the test's appmodel support. Afterwards the model must have
        // both a chosen location and a chosen region.
        ServerLists::apply(*m_model);
        QVERIFY(m_model->selectedLocation() && m_model->selectedRegion());
        emit m_model->goSelectLocation();
        QQuickItem* selector = item(QStringLiteral("LocationSelector"));
        QTRY_VERIFY_WITH_TIMEOUT(selector->isVisible(), 5000);
        // The tabs are the visual tree's items with a chip index.
        std::function<void(QQuickItem*, QStringList&)> collectMarked = [&collectMarked](QQuickItem* at,
                                                                                        QStringList& marked) {
            if (at->property("chipIndex").isValid() && at->property("selected").toBool())
                marked << at->property("caption").toString();
            for (QQuickItem* child : at->childItems())
                collectMarked(child, marked);
        };
        auto markedTabs = [&collectMarked, selector]() {
            QStringList marked;
            collectMarked(selector, marked);
            return marked;
        };
        auto shownRows = [selector]() {
            QList<QQuickItem*> captions;
            findItems(selector, QStringLiteral("SelectorItemCaption"), captions);
            return captions.size();
        };

        // Index -1 picks "All regions": the model's region is cleared and every valid location is
        // listed.
        QMetaObject::invokeMethod(selector, "selectCategoryByIndex", Q_ARG(QVariant, -1));
        QVERIFY(!m_model->selectedRegion());
        QCOMPARE(markedTabs(), QStringList({ "All regions" }));
        // The all-regions row count, kept to compare against after the update.
        const int allRows = m_model->validLocations()->count();
        QTRY_COMPARE_WITH_TIMEOUT(shownRows(), allRows, 5000);

        // Applying the lists again chooses a region from the chosen location once more. The marked
        // tab, the model's region and the shown rows must then agree, with fewer rows than under
        // "All regions".
        ServerLists::apply(*m_model);
        QVERIFY(m_model->selectedRegion());
        QCOMPARE(markedTabs(), QStringList({ m_model->selectedRegion()->caption() }));
        QVERIFY(m_model->validLocations()->count() < allRows);
        QTRY_COMPARE_WITH_TIMEOUT(shownRows(), m_model->validLocations()->count(), 5000);

        QMetaObject::invokeMethod(selector, "doLocalBack");
        QTRY_VERIFY_WITH_TIMEOUT(!selector->isVisible(), 5000);
        expectNoQmlWarnings();
    }

    // The model's requests open the log window and the help window; a
    // closed log window is created afresh next time.
    void logAndHelpWindowsOpen()
    {
        // Finds a visible top-level window by exact title; hidden windows with that title are
        // skipped.
        auto windowTitled = [](const QString& title) -> QWindow* {
            const QWindowList windows = QGuiApplication::topLevelWindows();
            for (QWindow* window : windows) {
                if (window->title() == title && window->isVisible())
                    return window;
            }
            return nullptr;
        };
        emit m_model->qmlShowLog();
        QTRY_VERIFY_WITH_TIMEOUT(windowTitled(QStringLiteral("Connection log")), 5000);
        QPointer<QWindow> logWindow = windowTitled(QStringLiteral("Connection log"));
        // The log window belongs to the main window as its transient parent.
        QCOMPARE(logWindow->transientParent(), m_window);
        logWindow->close();
        // Closing must destroy the window, not just hide it, so the QPointer turns null.
        QTRY_VERIFY_WITH_TIMEOUT(logWindow.isNull(), 5000);
        // A second request must create a fresh log window.
        emit m_model->qmlShowLog();
        QTRY_VERIFY_WITH_TIMEOUT(windowTitled(QStringLiteral("Connection log")), 5000);
        windowTitled(QStringLiteral("Connection log"))->close();

        // The help window must likewise be destroyed on close.
        emit m_model->showHelp();
        QTRY_VERIFY_WITH_TIMEOUT(windowTitled(QStringLiteral("Help")), 5000);
        QPointer<QWindow> helpWindow = windowTitled(QStringLiteral("Help"));
        helpWindow->close();
        QTRY_VERIFY_WITH_TIMEOUT(helpWindow.isNull(), 5000);
        expectNoQmlWarnings();
    }

    void debugPageOpensAfterLogoClicksWhenAllowed()
    {
        // Each click is handled as it is made: no page was chosen.
        QQuickItem* skin = item(QStringLiteral("standartSkin"));
        QVERIFY(skin);
        // The skin's page number before any logo click, to show the clicks change nothing while
        // the debug button is unavailable.
        const QVariant shownPage = skin->property("currentPageNum");
        QVERIFY(shownPage.isValid());
        // Five logo clicks while the debug button is unavailable.
        for (int i = 0; i < 5; ++i)
            click(QStringLiteral("StandartSkinLogo"));
        // Neither the page number nor the shown page may change.
        QCOMPARE(skin->property("currentPageNum"), shownPage);
        QCOMPARE(currentPageName(), QStringLiteral("StandartSkinPageConnect"));
        // With the debug button available, the same five clicks open the Debug page.
        m_model->setIsDebugBtnAvailable(true);
        for (int i = 0; i < 5; ++i)
            click(QStringLiteral("StandartSkinLogo"));
        QTRY_COMPARE_WITH_TIMEOUT(currentPageName(), QStringLiteral("StandartSkinPageDebug"), 5000);
        // Returns to Connect for the next slots.
        click(QStringLiteral("FooterConnect"));
        QTRY_COMPARE_WITH_TIMEOUT(currentPageName(), QStringLiteral("StandartSkinPageConnect"), 5000);
        expectNoQmlWarnings();
    }

    // The Debug page in the light palette: its title and command input in
    // the palette's dark text, not white on white.
    void debugPageReadableInTheLightPalette()
    {
        // Switching the palette reloads the skin, which starts on Connect.
        m_model->setSkinType(Constants::SkinType_standart_light);
        QTRY_COMPARE_WITH_TIMEOUT(currentPageName(), QStringLiteral("StandartSkinPageConnect"), 5000);
        m_model->setIsDebugBtnAvailable(true);
        // The logo belongs to the reloaded skin, so the test waits for it before clicking.
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("StandartSkinLogo")), 5000);
        for (int i = 0; i < 5; ++i)
            click(QStringLiteral("StandartSkinLogo"));
        QTRY_COMPARE_WITH_TIMEOUT(currentPageName(), QStringLiteral("StandartSkinPageDebug"), 5000);
        // QColor lightness runs from 0 to 255. For example, a background of 240 and a title of 60
        // differ by 180, above the 100 required.
        const int background = m_window->color().lightness();
        const int title = item(QStringLiteral("DebugPageTitle"))->property("color").value<QColor>().lightness();
        const int input = item(QStringLiteral("DebugCommandInput"))->property("textColor").value<QColor>().lightness();
        QVERIFY2(background - title > 100 && background - input > 100,
                 qPrintable(QStringLiteral("%1 %2 %3").arg(background).arg(title).arg(input)));
        screenshot(QStringLiteral("light-debug"));
        // Restores the dark standard palette for later slots.
        m_model->setSkinType(Constants::SkinType_standart);
        QTRY_COMPARE_WITH_TIMEOUT(currentPageName(), QStringLiteral("StandartSkinPageConnect"), 5000);
        expectNoQmlWarnings();
    }

    // The user's choice of theme is the same skin loaded again in the other
    // palette; it opens on the Preferences page, where the choice is made.
    void lightThemeChoiceReloadsTheSkin()
    {
        // The user's theme switch lives on the Preferences page.
        click(QStringLiteral("FooterPreferences"));
        QTRY_COMPARE_WITH_TIMEOUT(currentPageName(), QStringLiteral("StandartSkinPagePreferences"), 5000);
        // Clicked where it rests, once the page has slid in.
        QTRY_VERIFY_WITH_TIMEOUT(!item(QStringLiteral("StandartSkinStackView"))->property("busy").toBool(), 5000);
        // Tracks the dark skin item to see it destroyed by the reload.
        QPointer<QQuickItem> darkSkin = item(QStringLiteral("standartSkin"));
        const QColor darkBackground = m_window->color();
        click(QStringLiteral("Option_Light Theme_switch"));
        // The old skin must be destroyed, showing that the skin was loaded again.
        QTRY_VERIFY_WITH_TIMEOUT(darkSkin.isNull(), 5000);
        QCOMPARE(m_model->skinType(), Constants::SkinType_standart_light);
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("standartSkin")), 5000);
        // A reload chosen by the user reopens on Preferences, not Connect.
        QTRY_COMPARE_WITH_TIMEOUT(currentPageName(), QStringLiteral("StandartSkinPagePreferences"), 5000);
        // The user-change flag is false once the reloaded skin has opened.
        QVERIFY(!m_model->userChangeSkin());
        QVERIFY(m_window->color().lightness() > darkBackground.lightness());
        screenshot(QStringLiteral("light-preferences"));

        // A change that is not the user's (the load test's) starts on Connect.
        m_model->setSkinType(Constants::SkinType_standart);
        QTRY_COMPARE_WITH_TIMEOUT(currentPageName(), QStringLiteral("StandartSkinPageConnect"), 5000);
        QCOMPARE(m_window->color(), darkBackground);
        expectNoQmlWarnings();
    }

    // Each skin and palette after each other one: no QML warning, not even
    // from a skin on its way out.
    void everySkinAndPaletteWithoutWarnings()
    {
        // Starting from the standard skin left by earlier slots, this order covers all six ordered
        // pairs of the three types: s→sl, sl→l, l→s, s→l, l→sl, sl→s.
        const QList<Constants::SkinType> order = { Constants::SkinType_standart_light, Constants::SkinType_light,
                                                   Constants::SkinType_standart,       Constants::SkinType_light,
                                                   Constants::SkinType_standart_light, Constants::SkinType_standart };
        for (const Constants::SkinType skin : order) {
            m_model->setSkinType(skin);
            // Only SkinType_light uses the lightSkin items; both standard palettes use
            // standartSkin.
            const bool light = skin == Constants::SkinType_light;
            QTRY_VERIFY_WITH_TIMEOUT(item(light ? QStringLiteral("lightSkin") : QStringLiteral("standartSkin")), 5000);
            QTRY_COMPARE_WITH_TIMEOUT(
                currentPageName(light ? QStringLiteral("LightSkinStackView") : QStringLiteral("StandartSkinStackView")),
                light ? QStringLiteral("LightSkinPageConnect") : QStringLiteral("StandartSkinPageConnect"), 5000);
            // Drawn in place: its images loaded and its bindings ran.
            QSignalSpy drawn(m_window, &QQuickWindow::frameSwapped);
            m_window->update();
            // A longer 10000 ms timeout, since the first frame waits for images and bindings.
            QTRY_VERIFY_WITH_TIMEOUT(!drawn.isEmpty(), 10000);
            // Checked without clearing, so a failure names the skin type's number together with
            // the warnings.
            QVERIFY2(g_qmlWarnings.isEmpty(),
                     qPrintable(QString::number(int(skin)) + ": " + g_qmlWarnings.join(QLatin1Char('\n'))));
        }
    }

    void lightSkinPagesLoad()
    {
        // The light skin must be active before its pages can be selected by number.
        m_model->setSkinType(Constants::SkinType_light);
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("lightSkin")), 5000);
        QQuickItem* skin = item(QStringLiteral("lightSkin"));
        // Page numbers passed to the skin's selectPage, each with the page it must show. The list
        // ends on Connect (0); number 6 is not visited.
        const QList<QPair<int, QString>> pages = {
            { 5, "LightSkinPageAccount" },        { 1, "LightSkinPagePreferences" },
            { 2, "LightSkinPageAdvanced" },       { 3, "LightSkinPageNews" },
            { 4, "LightSkinPageHelp" },           { 7, "LightSkinPageSelectLocation" },
            { 8, "LightSkinPageSelectProtocol" }, { 9, "LightSkinPageSelectPort" },
            { 0, "LightSkinPageConnect" },
        };
        // The light skin shows the version label text.
        QCOMPARE(text(QStringLiteral("LightSkinVersion")), QStringLiteral("Version: 3.7"));
        for (const auto& page : pages) {
            // Selects the page through the skin's QML function instead of by clicks.
            QMetaObject::invokeMethod(skin, "selectPage", Q_ARG(QVariant, page.first));
            QTRY_COMPARE_WITH_TIMEOUT(currentPageName(QStringLiteral("LightSkinStackView")), page.second, 5000);
            screenshot(page.second);
            if (page.second == QLatin1String("LightSkinPageHelp")) {
                // Help links are shown as the model's link texts.
                const HelpItem::Ptr first = m_model->helpSections()->firstElem()->items()->firstElem();
                QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("HelpItemLink")), 5000);
                // The first link must read as the model builds it from that item's url and name.
                QCOMPARE(text(QStringLiteral("HelpItemLink")), m_model->makeTextLink(first->url(), first->name()));
            }
        }
        // Restores the standard skin for any later slot and for teardown.
        m_model->setSkinType(Constants::SkinType_standart);
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("standartSkin")), 5000);
        expectNoQmlWarnings();
    }
};

// Supplies the test's main function for TestMainWindow.
OSTREL_TEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
