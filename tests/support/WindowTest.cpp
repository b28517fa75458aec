/*
 * Launches the application on a fresh environment for each test, and destroys it before that
 * environment.
 */
#include "support/WindowTest.h"

#include <QTest>

void WindowTest::init() {
    m_t = std::make_unique<TestEnvironment>();
}

void WindowTest::cleanup() {
    m_delegate.reset();
    m_t.reset();
    TestEnvironment::removeTestData();
}

void WindowTest::start() {
    m_delegate = launchApplication(m_t->env);
    QVERIFY(QTest::qWaitForWindowExposed(main()));
}
