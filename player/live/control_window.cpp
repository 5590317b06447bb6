// SPDX-License-Identifier: GPL-2.0-or-later
// The control window, built once; its widgets follow the player through
// Player::on_change.
#include "control_window.h"

#include "album.h"
#include "capture_source.h"

#include <string>

namespace qvl {

namespace {

struct Controls {
	Player *player;
	GtkWidget *window;
	GtkWidget *enable, *about, *configure;
	GtkWidget *play, *pause, *stop, *previous, *next;
	GtkWidget *track, *artist, *position, *progress;
	std::string shown; // what was last shown of the track
};

// The window is titled by the track heard, as players' windows are, so
// that a task bar or a window list tells which: its title and artist (the
// file's name without tags). The demo and live input keep the player's
// name alone.
void show_track(Controls *c, const std::string &name, const TrackTags &tags)
{
	std::string title = "Quorvale player";
	if (!c->player->options().track.empty())
		title = name + (tags.artist.empty() ? "" : " \u2013 " + tags.artist) + " \u2013 " + title;
	std::string shown = title + '\n' + name + '\n' + tags.artist + '\n' + tags.album;
	if (shown == c->shown)
		return;
	c->shown = shown;
	gtk_window_set_title(GTK_WINDOW(c->window), title.c_str());
	gtk_frame_set_label(GTK_FRAME(c->track), name.c_str());
	std::string by = tags.artist;
	if (!tags.album.empty())
		by += (by.empty() ? "" : " \u2014 ") + tags.album;
	gtk_label_set_text(GTK_LABEL(c->artist), by.c_str());
	gtk_widget_set_visible(c->artist, !by.empty());
}

std::string clock_text(double seconds)
{
	int s = int(seconds);
	char text[32];
	g_snprintf(text, sizeof text, "%d:%02d", s / 60, s % 60);
	return text;
}

void update(Controls *c)
{
	Playback &pb = c->player->playback();
	double pos = pb.position_seconds(), len = pb.length_seconds();
	// Of several tracks, the one heard: its title, its number, and the
	// time in it.
	std::string number;
	if (Album *album = pb.album()) {
		int n = c->player->track(), count = c->player->tracks();
		Album::Track t = album->track(n);
		pos = std::max(0.0, pos - double(t.start) / album->rate());
		len = double(t.length) / album->rate();
		number = "Track " + std::to_string(n + 1) + " of " + std::to_string(count) + "   ";
		show_track(c, t.title, t.tags);
		gtk_widget_set_sensitive(c->previous, n > 0);
		gtk_widget_set_sensitive(c->next, n + 1 < count);
	} else {
		show_track(c, pb.source().title(), pb.source().tags());
	}
	std::string text = clock_text(pos) + " / " + clock_text(len);
	const char *state = pb.state() == Playback::playing ? "Playing"
	                    : pb.state() == Playback::paused ? "Paused" : "Stopped";
	text = std::string(state) + "   " + number + text;
	if (!c->player->notice().empty())
		text += "\n" + c->player->notice();
	if (pb.live()) {
		// Live input has no length to show; the time is how long it has
		// been shown since it was last stopped.
		bool lost = pb.capture()->lost();
		text = std::string(lost ? "Capture lost" : pb.state() == Playback::playing ? "Capturing" : state) +
		       "   " + clock_text(pos);
		gtk_widget_set_sensitive(c->play, !lost);
		gtk_widget_set_sensitive(c->pause, !lost);
		gtk_widget_set_sensitive(c->stop, !lost);
	}
	gtk_label_set_text(GTK_LABEL(c->position), text.c_str());
	gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(c->progress), len > 0 ? std::min(1.0, pos / len) : 0);
	// The switch follows the player, also when the plug-in asked to be
	// disabled; blocking the handler keeps that from toggling it back.
	g_signal_handlers_block_matched(c->enable, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, c);
	gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(c->enable), c->player->enabled());
	g_signal_handlers_unblock_matched(c->enable, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, c);
}

GtkWidget *button(const char *label, GCallback handler, Controls *c)
{
	GtkWidget *b = gtk_button_new_with_mnemonic(label);
	g_signal_connect(b, "clicked", handler, c);
	return b;
}

} // namespace

GtkWidget *create_control_window(Player &player)
{
	Controls *c = new Controls{};
	c->player = &player;
	VisPlugin *vp = player.plugin();

	GtkWidget *window = c->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
	gtk_container_set_border_width(GTK_CONTAINER(window), 10);
	g_object_set_data_full(G_OBJECT(window), "controls", c,
	                       [](gpointer p) { delete static_cast<Controls *>(p); });
	// Closing the window is quitting; the player tears down in order and
	// leaves the main loop, and the window goes with the program.
	g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget *, GdkEvent *, gpointer p) -> gboolean {
		static_cast<Controls *>(p)->player->quit();
		return TRUE;
	}), c);

	GtkWidget *box = gtk_vbox_new(FALSE, 8);
	gtk_container_add(GTK_CONTAINER(window), box);

	GtkWidget *frame = gtk_frame_new("Visualization plug-in");
	gtk_box_pack_start(GTK_BOX(box), frame, FALSE, FALSE, 0);
	GtkWidget *plug = gtk_vbox_new(FALSE, 4);
	gtk_container_set_border_width(GTK_CONTAINER(plug), 6);
	gtk_container_add(GTK_CONTAINER(frame), plug);
	c->enable = gtk_check_button_new_with_label(vp->description);
	g_signal_connect(c->enable, "toggled", G_CALLBACK(+[](GtkToggleButton *b, gpointer p) {
		static_cast<Controls *>(p)->player->set_enabled(gtk_toggle_button_get_active(b));
	}), c);
	gtk_box_pack_start(GTK_BOX(plug), c->enable, FALSE, FALSE, 0);
	GtkWidget *file = gtk_label_new(vp->filename);
	gtk_misc_set_alignment(GTK_MISC(file), 0, 0.5);
	gtk_label_set_ellipsize(GTK_LABEL(file), PANGO_ELLIPSIZE_START);
	gtk_box_pack_start(GTK_BOX(plug), file, FALSE, FALSE, 0);
	GtkWidget *plug_buttons = gtk_hbutton_box_new();
	gtk_button_box_set_layout(GTK_BUTTON_BOX(plug_buttons), GTK_BUTTONBOX_START);
	gtk_box_set_spacing(GTK_BOX(plug_buttons), 6);
	c->about = button("_About", G_CALLBACK(+[](GtkButton *, gpointer p) {
		static_cast<Controls *>(p)->player->about();
	}), c);
	c->configure = button("_Configure", G_CALLBACK(+[](GtkButton *, gpointer p) {
		static_cast<Controls *>(p)->player->configure();
	}), c);
	gtk_widget_set_sensitive(c->about, vp->about != nullptr);
	gtk_widget_set_sensitive(c->configure, vp->configure != nullptr);
	gtk_container_add(GTK_CONTAINER(plug_buttons), c->about);
	gtk_container_add(GTK_CONTAINER(plug_buttons), c->configure);
	gtk_box_pack_start(GTK_BOX(plug), plug_buttons, FALSE, FALSE, 0);

	frame = c->track = gtk_frame_new("");
	gtk_box_pack_start(GTK_BOX(box), frame, FALSE, FALSE, 0);
	GtkWidget *track = gtk_vbox_new(FALSE, 4);
	gtk_container_set_border_width(GTK_CONTAINER(track), 6);
	gtk_container_add(GTK_CONTAINER(frame), track);
	// The artist and album under the title, where the file names them.
	c->artist = gtk_label_new("");
	gtk_misc_set_alignment(GTK_MISC(c->artist), 0, 0.5);
	gtk_label_set_ellipsize(GTK_LABEL(c->artist), PANGO_ELLIPSIZE_END);
	gtk_widget_set_no_show_all(c->artist, TRUE);
	gtk_box_pack_start(GTK_BOX(track), c->artist, FALSE, FALSE, 0);
	GtkWidget *transport = gtk_hbutton_box_new();
	gtk_button_box_set_layout(GTK_BUTTON_BOX(transport), GTK_BUTTONBOX_START);
	gtk_box_set_spacing(GTK_BOX(transport), 6);
	c->play = button("_Play", G_CALLBACK(+[](GtkButton *, gpointer p) {
		static_cast<Controls *>(p)->player->play();
	}), c);
	c->pause = button("Pa_use", G_CALLBACK(+[](GtkButton *, gpointer p) {
		static_cast<Controls *>(p)->player->pause();
	}), c);
	c->stop = button("_Stop", G_CALLBACK(+[](GtkButton *, gpointer p) {
		static_cast<Controls *>(p)->player->stop();
	}), c);
	gtk_container_add(GTK_CONTAINER(transport), c->play);
	gtk_container_add(GTK_CONTAINER(transport), c->pause);
	gtk_container_add(GTK_CONTAINER(transport), c->stop);
	// Moving between tracks is for several.
	if (player.playback().album()) {
		c->previous = button("Pre_vious", G_CALLBACK(+[](GtkButton *, gpointer p) {
			static_cast<Controls *>(p)->player->previous();
		}), c);
		c->next = button("_Next", G_CALLBACK(+[](GtkButton *, gpointer p) {
			static_cast<Controls *>(p)->player->next();
		}), c);
		gtk_container_add(GTK_CONTAINER(transport), c->previous);
		gtk_container_add(GTK_CONTAINER(transport), c->next);
	}
	gtk_box_pack_start(GTK_BOX(track), transport, FALSE, FALSE, 0);
	c->position = gtk_label_new("");
	gtk_misc_set_alignment(GTK_MISC(c->position), 0, 0.5);
	gtk_box_pack_start(GTK_BOX(track), c->position, FALSE, FALSE, 0);
	c->progress = gtk_progress_bar_new();
	gtk_widget_set_no_show_all(c->progress, player.playback().live());
	gtk_box_pack_start(GTK_BOX(track), c->progress, FALSE, FALSE, 0);

	player.on_change = [c] { update(c); };
	update(c);
	gtk_window_set_default_size(GTK_WINDOW(window), 320, -1);
	return window;
}

} // namespace qvl
