// SPDX-License-Identifier: GPL-2.0-or-later
// The Qt application of a test program that runs Qt, for programs that
// link Qt's widgets themselves (the support library does not).
#ifndef QVL_TEST_QT_APPLICATION_H
#define QVL_TEST_QT_APPLICATION_H

#include <QApplication>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

namespace qvltest {

// Made on the first call, on the platform QT_QPA_PLATFORM names then, and
// kept for the life of the process, as in Audacious. Qt unloads its
// platform plug-in at exit, and the screens that plug-in made at start
// would then read as leaks of no known library: not looked for here.
inline QApplication &qt_application()
{
	static int argc = 1;
	static char name[] = "qvl_test";
	static char *argv[] = {name, nullptr};
	static QApplication *application;
	if (!application) {
#ifdef __SANITIZE_ADDRESS__
		__lsan::ScopedDisabler qt_start_up;
#endif
		application = new QApplication(argc, argv);
	}
	return *application;
}

} // namespace qvltest

#endif
