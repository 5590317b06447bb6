// SPDX-License-Identifier: GPL-2.0-or-later
// The dock's widget under Audacious's Qt interface: a native X window that
// OpenGL can draw into, in a widget Audacious places in its dock.
//
// Classic SDL 1.2 draws into a foreign window with that window's own
// visual, as it is. A plain QWidget gets the screen's default visual, which
// need not have a depth buffer; a QWindow made for OpenGL gets one chosen
// for the format asked for, so the landscape's window is such a QWindow, put into
// the widget tree with QWidget::createWindowContainer.
#include "dock.h"

#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPlatformSurfaceEvent>
#include <QSurfaceFormat>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <SDL_keysym.h>

#include <string>
#include <type_traits>

namespace {

// The depth the landscape asks SDL for (SDL_GL_DEPTH_SIZE): Qt chooses a
// visual with at least that for the window.
constexpr int wanted_depth = 16;

// SDL 1.2's symbol for a key, or 0 for a key that has none here. Letters
// come as their lower-case character whatever the shift state, as SDL
// gives them.
int sdl_key(int key)
{
	if (key >= Qt::Key_A && key <= Qt::Key_Z)
		return SDLK_a + (key - Qt::Key_A);
	if (key >= Qt::Key_0 && key <= Qt::Key_9)
		return SDLK_0 + (key - Qt::Key_0);
	if (key >= Qt::Key_F1 && key <= Qt::Key_F15)
		return SDLK_F1 + (key - Qt::Key_F1);
	switch (key) {
	case Qt::Key_Escape: return SDLK_ESCAPE;
	case Qt::Key_Space: return SDLK_SPACE;
	case Qt::Key_Return: return SDLK_RETURN;
	case Qt::Key_Enter: return SDLK_KP_ENTER;
	case Qt::Key_Tab: return SDLK_TAB;
	case Qt::Key_Backspace: return SDLK_BACKSPACE;
	case Qt::Key_Delete: return SDLK_DELETE;
	case Qt::Key_Up: return SDLK_UP;
	case Qt::Key_Down: return SDLK_DOWN;
	case Qt::Key_Left: return SDLK_LEFT;
	case Qt::Key_Right: return SDLK_RIGHT;
	default: return 0;
	}
}

// Keys with Control, Alt or Meta stay Audacious's shortcuts.
int forwarded(const QKeyEvent *e)
{
	if (e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
		return 0;
	return sdl_key(e->key());
}

// The landscape's window. It reports itself shown once the X server has
// exposed it, and gone before it is hidden or its X window destroyed. A
// dock item floated or docked again may take the X window elsewhere or make
// a new one: the next exposure reports the window as it is then.
class Surface : public QWindow {
public:
	explicit Surface(const qvl_dock_events *events) : events_(events)
	{
		setSurfaceType(QSurface::OpenGLSurface);
		QSurfaceFormat format;
		format.setDepthBufferSize(wanted_depth);
		setFormat(format);
	}

	// QWindow's own destructor sends the surface's last event to QWindow
	// alone, this class being gone by then.
	~Surface() override { leave(); }

protected:
	bool event(QEvent *e) override
	{
		switch (e->type()) {
		case QEvent::Expose:
			if (isExposed())
				enter();
			break;
		case QEvent::Hide:
			leave();
			break;
		case QEvent::PlatformSurface:
			if (static_cast<QPlatformSurfaceEvent *>(e)->surfaceEventType() ==
			    QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed)
				leave();
			break;
		case QEvent::KeyPress: {
			auto *k = static_cast<QKeyEvent *>(e);
			// SDL 1.2 repeats no key unless asked to, and the landscape
			// does not ask.
			int key = k->isAutoRepeat() ? 0 : forwarded(k);
			if (key) {
				if (shown_)
					events_->key(key);
				return true;
			}
			break;
		}
		case QEvent::MouseButtonPress:
			requestActivate();
			break;
		default:
			break;
		}
		return QWindow::event(e);
	}

private:
	// Whether OpenGL can draw there is the bridge's to ask, of the X
	// window as it is then, for every toolkit alike.
	void enter()
	{
		if (shown_)
			return;
		shown_ = true;
		const qreal ratio = devicePixelRatio();
		events_->shown(static_cast<unsigned long>(winId()), qRound(width() * ratio), qRound(height() * ratio));
	}

	void leave()
	{
		if (!shown_)
			return;
		shown_ = false;
		events_->gone();
	}

	const qvl_dock_events *events_;
	bool shown_ = false;
};

// The widget Audacious places: the landscape's window in its container,
// asking for half the plug-in's own 640x480 where there is room (a dock
// item opens floating at the size its widget asks for), and content with
// a quarter of it where there is not. The picture keeps 4:3 between black
// bars at any size.
class Dock : public QWidget {
public:
	explicit Dock(QWidget *container)
	{
		auto *layout = new QVBoxLayout(this);
		layout->setContentsMargins(0, 0, 0, 0);
		layout->addWidget(container);
		setFocusProxy(container);
		setMinimumSize(160, 120);
	}

	QSize sizeHint() const override { return {320, 240}; }
};

} // namespace

extern "C" __attribute__((visibility("default"))) void *qvl_dock_new_widget(const qvl_dock_events *events)
{
	static_assert(std::is_same_v<decltype(&qvl_dock_new_widget), qvl_dock_new_widget_fn>);
	// Audacious's Qt interface forgets an item whose plug-in gives no
	// widget: no stand-in is needed.
	if (!events)
		return nullptr;
	// Qt reports a failed allocation by an exception, which must not
	// reach the bridge's C.
	try {
		// Only an X window can be named to SDL 1.2.
		const QString platform = QGuiApplication::platformName();
		if (platform != QLatin1String("xcb")) {
			events->cannot(("the dock has no X window under Qt's " + platform.toStdString() + " platform").c_str());
			return nullptr;
		}
		auto *surface = new Surface(events);
		QWidget *container = QWidget::createWindowContainer(surface);
		container->setFocusPolicy(Qt::StrongFocus);
		return new Dock(container);
	} catch (...) {
		events->cannot("the dock's widget could not be made");
		return nullptr;
	}
}
