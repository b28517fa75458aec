/*
 * Builds the application on a fresh environment for each test function and takes it down again,
 * with waits that give up after a limit instead of hanging.
 */
#include "support/WindowTest.h"

#include <QTest>
#include <QTimer>

namespace stashwell {

void WindowTest::init() {
    m_t = std::make_unique<TestEnvironment>();
}

void WindowTest::cleanup() {
    // The delegate goes before the environment it was launched on.
    m_delegate.reset();
    m_t.reset();
    TestEnvironment::removeTestData();
}

void WindowTest::start() {
    m_delegate = launchApplication(m_t->env);
    QVERIFY(QTest::qWaitForWindowExposed(main()));
}

void WindowTest::waitForRemovals() {
    QTRY_VERIFY_WITH_TIMEOUT(!main()->isRemovingBackups(), 60000);
}

bool WindowTest::eventLoopTurns() {
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    ticker.start(5);
    return QTest::qWaitFor([&ticks] { return ticks >= 10; }, 10000);
}

} // namespace stashwell
