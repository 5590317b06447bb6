// SPDX-License-Identifier: GPL-2.0-or-later
// The terrain renderer: the window and its OpenGL state, the ring of
// spectrum rows, the drawing of a frame and the keys.
//
// It has no loop of its own. Every delivery of spectrum data writes one row
// and draws one frame, so the landscape moves at the player's delivery rate;
// all of it runs on the thread of the player's render callback.
#include "qvl.h"
#include "monitors.h"
#include "render_state.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <strings.h>

#ifdef QVL_TEST_HOOKS
#include "test_hooks.h"
#endif

namespace {

qvl_render_state r;

constexpr size_t ring_bytes = ring_rows * ring_cols * sizeof(float);
// Two channels side by side take half the columns each.
constexpr int half_cols = ring_cols / 2;

// The display modes (`type`), the column layouts the m key cycles through.
constexpr int mode_lows_outside = 0; // each channel's lowest band at an outer column
constexpr int mode_lows_inside = 1;  // each channel's lowest band at the middle
constexpr int mode_second_only = 2;  // the second channel across all columns
constexpr int mode_count = 3;

// The window: 640x480 in 16 bits, red, green and blue 5 bits each (the
// 5-5-5 of a 16-bit visual) and a 16-bit depth buffer, double-buffered; no
// alpha or stencil, as nothing blends or masks.
constexpr int screenwidth = 640;
constexpr int screenheight = 480;
constexpr int screen_bits = 16;
constexpr int colour_bits = 5;
constexpr int depth_bits = 16;

// The lens: a narrow 35 degrees, which flattens the landscape's depth; the
// far plane beyond the sky's farthest corner.
constexpr double field_of_view = 35.0;
constexpr float near_plane = 0.01f;
constexpr double far_plane = 1000.0;

const GLfloat white_light[] = {1.0f, 1.0f, 1.0f, 1.0f};

const GLfloat camera_position[] = {7.5f, 1.5f, 0.0f};
const GLfloat camera_at[] = {7.5f, 1.0f, 5.0f};
const GLfloat camera_up[] = {0.0f, 1.0f, 0.0f};
// w = 0: a directional light, set before the camera so that it stays fixed
// relative to the eye (from the right, above and ahead).
const GLfloat light_position[] = {20.0f, 20.0f, -15.0f, 0.0f};

// The three-component colours get alpha 1; nothing blends, so it is unseen.
const GLfloat land_ambient[] = {0.1f, 0.1f, 0.1f, 1.0f};
const GLfloat land_specular[] = {1.0f, 1.0f, 1.0f, 0.0f};
const GLfloat land_shininess = 10.0f;
const GLfloat water_ambient[] = {0.1f, 0.15f, 0.3f, 1.0f};
const GLfloat water_diffuse[] = {0.0f, 0.2f, 0.8f, 1.0f};
const GLfloat water_specular[] = {1.0f, 1.0f, 1.0f, 0.0f};
const GLfloat water_shininess = 70.0f;
const GLfloat sky_ambient[] = {0.7f, 0.7f, 0.7f, 1.0f};
const GLfloat sky_diffuse[] = {1.0f, 1.0f, 1.0f, 1.0f};
const GLfloat sky_specular[] = {1.0f, 1.0f, 1.0f, 0.0f};
const GLfloat sky_shininess = 70.0f;

constexpr int water_width = 200;
constexpr int water_height = 100;

// Spectrum bins for each band: band i smooths entries i, i+1 and i+2. The
// bins spread roughly logarithmically, so the bass, where music has most
// of its detail, gets many columns; bins above 126 carry too little.
// map50 serves the modes with both channels (50 bands each), map100 the
// mode with one channel across all 100 columns.
const int map50[half_cols + 2] = {
	0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 6, 6, 7, 7, 8, 9,
	10, 11, 12, 14, 15, 17, 19, 21, 23, 26, 28, 31, 35, 38, 43, 47, 52, 57, 63, 70,
	77, 85, 94, 104, 115, 126,
};
const int map100[ring_cols + 2] = {
	0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6,
	6, 6, 7, 7, 7, 7, 8, 8, 8, 8, 9, 9, 9, 9, 10, 10, 10, 10, 11, 11, 11, 12, 12,
	12, 13, 13, 13, 14, 14, 14, 15, 15, 16, 16, 17, 17, 18, 19, 20, 21, 22, 23, 24,
	26, 27, 28, 30, 31, 33, 35, 37, 38, 40, 43, 45, 47, 49, 52, 55, 57, 60, 63, 67,
	70, 74, 77, 81, 85, 90, 94, 99, 104, 109, 115, 120, 126,
};

// The root tames the spectrum's range; the scale puts the loudest band at
// about 1.45, a hill a few times the water's depth.
const float height_scale = 0.004f;

// The ring as drawn, before a layout's scale: its rows one unit deep in
// all, its columns one unit wide.
constexpr float row_step = 1.0f / ring_rows;
constexpr float column_step = 0.01f;

// How each display mode stands the terrain in the scene: the unit square
// stretched to 15 wide and 30 deep in all modes, with heights of its own.
// Mode 0's loud bass lies at the two edges of the view and is drawn three
// times as high; mode 1's lies straight ahead, under the camera's eye line,
// and stays as it is so that it does not hide the rows behind it; mode 2
// halves the difference, and moves 2 units toward -x (the picture's right)
// to bring its bass, at column 99 on the picture's left, toward the middle.
struct Layout {
	GLfloat shift_x, height;
};
constexpr GLfloat terrain_width = 15.0f;
constexpr GLfloat terrain_depth = 30.0f;
const Layout layouts[mode_count] = {
	{0.0f, 3.0f},  // mode_lows_outside
	{0.0f, 1.0f},  // mode_lows_inside
	{-2.0f, 1.5f}, // mode_second_only
};

// A normal from forward differences over one column and one row (each
// difference over its step, 1/ring_cols and 1/ring_rows wide), its slopes
// halved so that the light shows the hills softer than they stand. Its
// length is left to GL_NORMALIZE, which also undoes the layouts' unequal
// scales.
constexpr float slope_softening = 0.5f;
constexpr float per_column = static_cast<float>(ring_cols);
constexpr float per_row = static_cast<float>(ring_rows);

// The water, in the terrain's units (under its layout): a plane just above
// the ground, so that heights below water_level, the quiet bands, are under
// water. It reaches 10 terrain widths to each side and one depth before
// and behind the terrain, past the view's edges, and carries its picture
// 40 times across and 4 times along. Its picture scrolls with the ground:
// two repeats per turn of the ring, 1/30 of a repeat per row, so the wrap
// back to row 0 is seamless.
constexpr GLfloat water_level = 0.05f;
constexpr GLfloat water_half_width = 10.0f;
constexpr GLfloat water_half_depth = 1.0f;
constexpr GLfloat water_repeats_across = 40.0f;
constexpr GLfloat water_repeats_along = 4.0f;
constexpr int water_repeats_per_ring = 2;

// The sky: a 400 x 400 plane high over the middle of the view, tilted 6
// degrees down toward the horizon, the water picture 8 times each way in
// its bright material; it turns a tenth of a degree a frame, a turn in
// about a minute at 60 frames a second, also while paused.
const GLfloat sky_centre[] = {-15.0f, 7.0f, 30.0f};
constexpr GLfloat sky_tilt = 6.0f;
constexpr GLfloat sky_half_size = 200.0f;
constexpr GLfloat sky_repeats = 8.0f;
constexpr GLfloat sky_turn_per_frame = 0.1f;
constexpr GLfloat full_turn = 360.0f;

void *ring_alloc()
{
#ifdef QVL_TEST_HOOKS
	if (r.fail_next_alloc) {
		r.fail_next_alloc = false;
		return nullptr;
	}
#endif
	return std::malloc(ring_bytes);
}

// The messages go to the player's standard output, which may be a pipe.
void say(const char *line)
{
	std::puts(line);
	std::fflush(stdout);
}

void GenerateTextures()
{
	glGenTextures(1, &r.texture);
	glBindTexture(GL_TEXTURE_2D, r.texture);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST);
	gluBuild2DMipmaps(GL_TEXTURE_2D, GL_RGB8, water_width, water_height, GL_RGB,
	                  GL_UNSIGNED_BYTE, water_image);
}

// SDL 2's size of the window drawn into, under sdl12-compat; SDL 1.2 has no
// call for it. Found in the SDL 2 that sdl12-compat loaded (anew at every
// start), so it answers on every video driver (X11, Wayland) alike.
void find_sdl2_drawable_size()
{
	void *sdl2 = dlopen("libSDL2-2.0.so.0", RTLD_LAZY | RTLD_NOLOAD);
	r.sdl2_current_window = sdl2 ? reinterpret_cast<decltype(r.sdl2_current_window)>(
	                                   dlsym(sdl2, "SDL_GL_GetCurrentWindow"))
	                             : nullptr;
	r.sdl2_drawable_size = sdl2 ? reinterpret_cast<decltype(r.sdl2_drawable_size)>(
	                                  dlsym(sdl2, "SDL_GL_GetDrawableSize"))
	                            : nullptr;
	if (sdl2)
		dlclose(sdl2);
}

// The size of what the picture is drawn into: the window as SDL made it
// (640x480 as asked, unless the host had it made at another size, as a
// video's), or in fullscreen under sdl12-compat SDL 2's window, as large
// as the monitor; a window another program made, at whatever size it has
// now.
void window_size(int &width, int &height)
{
	width = r.screen ? r.screen->w : screenwidth;
	height = r.screen ? r.screen->h : screenheight;
	if (r.foreign_window) {
		sdl_window_size(width, height);
		return;
	}
	if (!r.fullscreen)
		return;
	if (!r.draws_into_window) {
		fullscreen_picture_window(width, height);
		return;
	}
	if (!r.sdl2_current_window || !r.sdl2_drawable_size)
		return;
	void *window = r.sdl2_current_window();
	int w = 0, h = 0;
	if (window)
		r.sdl2_drawable_size(window, &w, &h);
	if (w > 0 && h > 0) {
		width = w;
		height = h;
	}
}

// Where the picture lies and how it is seen: as large as what it is drawn
// into allows at 4:3, in its middle, on black (the whole 640x480 window;
// in fullscreen 1440x1080 on a 1920x1080 monitor), through the fixed lens.
// Only the viewport grows, so the landscape is drawn sharp at that size
// and seen as in the window.
void Reshape()
{
	if (!r.initialized)
		return;
	window_size(r.placed_width, r.placed_height);
	int width = r.placed_width, height = r.placed_width * screenheight / screenwidth;
	if (height > r.placed_height) {
		height = r.placed_height;
		width = r.placed_height * screenwidth / screenheight;
	}
	glMatrixMode(GL_PROJECTION);
	glLoadIdentity();
	glViewport((r.placed_width - width) / 2, (r.placed_height - height) / 2, width, height);
	glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
	gluPerspective(field_of_view, static_cast<double>(screenwidth) / screenheight, near_plane, far_plane);
	glMatrixMode(GL_MODELVIEW);
}

// The window manager resizes a fullscreen window when it gets to it, so
// its size is asked of SDL every fullscreen frame, and once more on the
// way back; another program's window, every frame. A window of SDL's at
// its own size never needs asking.
void follow_window_size()
{
	if (!r.draws_into_window && !r.foreign_window)
		return;
	if (!r.foreign_window && !r.fullscreen && r.placed_width == r.screen->w && r.placed_height == r.screen->h)
		return;
	int width, height;
	window_size(width, height);
	if (width != r.placed_width || height != r.placed_height)
		Reshape();
}

float height(int row, int col)
{
	return r.data[row * ring_cols + col];
}

// Weights 1/2, 1, 1/2: neighbouring bands share their outer bins, so the
// columns rise and fall smoothly across the spectrum.
float band(const uint16_t *x, const int *map, int i)
{
	double sum = 0.5 * x[map[i]] + x[map[i + 1]] + 0.5 * x[map[i + 2]];
	return static_cast<float>(static_cast<double>(height_scale) * std::sqrt(sum));
}

void row_normal(int row, int next, int col)
{
	float dx = height(row, col + 1) - height(row, col);
	float dz = height(next, col) - height(row, col);
	glNormal3f(-(slope_softening * dx) * per_column, 1.0f, -(slope_softening * dz) * per_row);
}

void set_material(const GLfloat *ambient, const GLfloat *diffuse, const GLfloat *specular,
                  GLfloat shininess)
{
	glMaterialfv(GL_FRONT, GL_AMBIENT, ambient);
	glMaterialfv(GL_FRONT, GL_DIFFUSE, diffuse);
	glMaterialfv(GL_FRONT, GL_SPECULAR, specular);
	glMaterialf(GL_FRONT, GL_SHININESS, shininess);
}

// The camera and the light, with the terrain's material: the colour the
// user chose, read afresh every frame so a colour applied shows at once.
void place_camera()
{
	const GLfloat land_diffuse[] = {qvl_global_config.red, qvl_global_config.green,
	                                qvl_global_config.blue, 1.0f};
	set_material(land_ambient, land_diffuse, land_specular, land_shininess);

	glLoadIdentity();
	glLightfv(GL_LIGHT0, GL_POSITION, light_position);
	gluLookAt(camera_position[0], camera_position[1], camera_position[2],
	          camera_at[0], camera_at[1], camera_at[2],
	          camera_up[0], camera_up[1], camera_up[2]);
}

void apply_layout()
{
	if (r.type < 0 || r.type >= mode_count)
		return;
	const Layout &l = layouts[r.type];
	if (l.shift_x != 0.0f)
		glTranslatef(l.shift_x, 0.0f, 0.0f);
	glScalef(terrain_width, l.height, terrain_depth);
}

// The ring from its oldest rows, nearest the viewer, to its newest, one
// strip between each two neighbouring rows. Strip 1 starts two rows past
// the newest, so the row being written is never drawn and the newest one
// only bends the farthest strip's normals; the outer columns likewise only
// bend their neighbours' normals.
void draw_terrain()
{
	for (int strip = 1; strip <= ring_rows - 3; strip++) {
		int near_row = (r.hf_row + strip + 1) % ring_rows;
		int far_row = (near_row + 1) % ring_rows;
		int beyond_row = (far_row + 1) % ring_rows;
		float near_z = static_cast<float>(strip) * row_step;
		float far_z = static_cast<float>(strip + 1) * row_step;
		glBegin(GL_TRIANGLE_STRIP);
		for (int col = 1; col <= ring_cols - 2; col++) {
			float x = column_step * static_cast<float>(col);
			row_normal(near_row, far_row, col);
			glVertex3f(x, height(near_row, col), near_z);
			row_normal(far_row, beyond_row, col);
			glVertex3f(x, height(far_row, col), far_z);
		}
		glEnd();
	}
}

// Under the terrain's layout, so it rises and shifts with the heights.
void draw_water()
{
	glBindTexture(GL_TEXTURE_2D, r.texture);
	set_material(water_ambient, water_diffuse, water_specular, water_shininess);
	float scroll = static_cast<float>(water_repeats_per_ring * r.hf_row / static_cast<double>(ring_rows));
	glEnable(GL_TEXTURE_2D);
	glBegin(GL_QUADS);
	glNormal3f(0.0f, 1.0f, 0.0f);
	glTexCoord2f(0.0f, scroll);
	glVertex3f(-water_half_width, water_level, -water_half_depth);
	glTexCoord2f(0.0f, scroll + water_repeats_along);
	glVertex3f(-water_half_width, water_level, water_half_depth);
	glTexCoord2f(water_repeats_across, scroll + water_repeats_along);
	glVertex3f(water_half_width, water_level, water_half_depth);
	glTexCoord2f(water_repeats_across, scroll);
	glVertex3f(water_half_width, water_level, -water_half_depth);
	glEnd();
}

// Turned about its own upright axis, stretched, tilted and moved into
// place (the transforms act in the reverse of their order here); seen from
// below, and lit from the front, as lighting is one-sided.
void draw_sky()
{
	glBindTexture(GL_TEXTURE_2D, r.texture);
	set_material(sky_ambient, sky_diffuse, sky_specular, sky_shininess);
	glPushMatrix();
	glTranslatef(sky_centre[0], sky_centre[1], sky_centre[2]);
	glRotatef(sky_tilt, 1.0f, 0.0f, 0.0f);
	glScalef(sky_half_size, 1.0f, sky_half_size);
	glRotatef(r.rot, 0.0f, 1.0f, 0.0f);
	r.rot += sky_turn_per_frame;
	if (r.rot > full_turn)
		r.rot -= full_turn;
	glBegin(GL_QUADS);
	glNormal3f(0.0f, 1.0f, 0.0f);
	glTexCoord2f(0.0f, sky_repeats);
	glVertex3f(-1.0f, 0.0f, 1.0f);
	glTexCoord2f(sky_repeats, sky_repeats);
	glVertex3f(1.0f, 0.0f, 1.0f);
	glTexCoord2f(sky_repeats, 0.0f);
	glVertex3f(1.0f, 0.0f, -1.0f);
	glTexCoord2f(0.0f, 0.0f);
	glVertex3f(-1.0f, 0.0f, -1.0f);
	glEnd();
	glPopMatrix();
}

void DrawFrame()
{
	if (!r.initialized)
		return;

	follow_window_size();
	glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
	glDisable(GL_TEXTURE_2D);
	place_camera();

	glPushMatrix();
	apply_layout();
	draw_terrain();
	draw_water();
	glPopMatrix();

	draw_sky();

	glFlush();
	if (!r.paused)
		r.hf_row = (r.hf_row + 1) % ring_rows;
	SDL_GL_SwapBuffers();
}

// Whether the switch worked does not change the flag and the cursor: they
// follow the user's intent, so the next key toggles back. A switch that
// worked is put on the monitor the window is on, whatever each SDL would
// choose.
void ToggleFullscreen()
{
	const bool entering = !r.fullscreen;
	fullscreen_before_toggle(entering);
	if (SDL_WM_ToggleFullScreen(r.screen))
		fullscreen_after_toggle(r.screen, entering);
	if (SDL_ShowCursor(SDL_QUERY) == 1)
		SDL_ShowCursor(0);
	else
		SDL_ShowCursor(1);
	r.fullscreen = !r.fullscreen;
	// Classic SDL 1.2 keeps its 640x480 surface: the picture's window was
	// resized under it, and the viewport follows here.
	if (!r.draws_into_window)
		Reshape();
}

void act_on_key(SDLKey key)
{
	switch (key) {
	case SDLK_f:
		ToggleFullscreen();
		break;
	case SDLK_ESCAPE:
		if (r.fullscreen)
			ToggleFullscreen();
		break;
	case SDLK_m:
		if (r.type >= 0 && r.type < mode_count)
			r.type = (r.type + 1) % mode_count;
		break;
	case SDLK_p:
		r.paused = !r.paused;
		break;
	default:
		break;
	}
}

// Every event waiting since the last delivery, in order; only key presses
// count (not releases, the mouse, or the window manager's close).
void take_keys()
{
	SDL_Event event;
	while (SDL_PollEvent(&event)) {
		if (event.type == SDL_KEYDOWN)
			act_on_key(event.key.keysym.sym);
	}
}

// SDL's video drivers that draw into the terminal: started, they turn it
// into a picture made of letters until they stop, and none has OpenGL.
bool draws_in_the_terminal(const char *driver)
{
	return driver && (strcasecmp(driver, "aalib") == 0 || strcasecmp(driver, "caca") == 0);
}

// Asked for no driver and finding no display, SDL tries each of its
// others in turn: classic SDL 1.2 the console's framebuffer, then the
// terminal's text; SDL 2 (under sdl12-compat) a window drawn off the
// screen. So the ones that show a window on the desktop are all it is let
// try, for this start only: X11 (classic SDL's only OpenGL), and SDL 2's
// Wayland after it, in SDL 2's own order. A driver the user named stands.
int start_sdl(Uint32 flags, bool sdl12_compat)
{
	const bool choose = !std::getenv("SDL_VIDEODRIVER");
	if (choose)
		setenv("SDL_VIDEODRIVER", sdl12_compat ? "x11,wayland" : "x11", 1);
	const int status = fullscreen_sdl_init(flags);
	if (choose)
		unsetenv("SDL_VIDEODRIVER");
	return status;
}

} // namespace

void TerrainInit()
{
	r.data = static_cast<float *>(ring_alloc());
	if (!r.data) {
		say("Out of memory");
		return;
	}
	std::memset(r.data, 0, ring_bytes);

	// sdl12-compat draws OpenGL into a framebuffer of its own and copies it,
	// scaled, into the window at every swap: a cost per frame SDL 1.2 never
	// had. Drawn straight into the window, the picture is centred in
	// fullscreen as SDL 1.2 shows it (Reshape). A user's own setting stands
	// (scaled, it fills the screen keeping its shape); SDL 1.2, which counts
	// its releases below 1.2.50, does not read it.
	const SDL_version *linked = SDL_Linked_Version();
	const bool sdl12_compat = linked->major == 1 && linked->minor == 2 && linked->patch >= 50;
	r.draws_into_window = false;
	if (sdl12_compat) {
		setenv("SDL12COMPAT_OPENGL_SCALING", "0", 0);
		r.draws_into_window = std::strcmp(std::getenv("SDL12COMPAT_OPENGL_SCALING"), "0") == 0;
	}

	const char *foreign = std::getenv("SDL_WINDOWID");
	r.foreign_window = foreign && *foreign;

	const char *driver = std::getenv("SDL_VIDEODRIVER");
	if (draws_in_the_terminal(driver)) {
		say((std::string("Could not load SDL: SDL_VIDEODRIVER=") + driver +
		     " draws in the terminal, not in a window").c_str());
		return;
	}
	if (start_sdl(SDL_INIT_TIMER | SDL_INIT_VIDEO | SDL_INIT_EVENTTHREAD, sdl12_compat) != 0) {
		say("Could not load SDL");
		return;
	}
	SDL_WM_SetCaption("Quorvale", nullptr);
	SDL_GL_SetAttribute(SDL_GL_RED_SIZE, colour_bits);
	SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, colour_bits);
	SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, colour_bits);
	SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, depth_bits);
	SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
	r.screen = SDL_SetVideoMode(screenwidth, screenheight, screen_bits, SDL_OPENGL);
	if (!r.screen) {
		say("Could not set OpenGL video mode");
		return;
	}
	// A new window is never fullscreen, whatever the last one was; a stale
	// flag would turn Escape into the key that enters fullscreen.
	r.fullscreen = 0;
	if (r.draws_into_window)
		find_sdl2_drawable_size();

	glLightfv(GL_LIGHT0, GL_AMBIENT, white_light);
	glLightfv(GL_LIGHT0, GL_DIFFUSE, white_light);
	glShadeModel(GL_SMOOTH);
	glEnable(GL_DEPTH_TEST);
	glEnable(GL_LIGHTING);
	glEnable(GL_LIGHT0);
	glEnable(GL_NORMALIZE);
	GenerateTextures();
	r.initialized = 1;
	Reshape();
}

void TerrainDestroy()
{
	if (r.data) {
		std::free(r.data);
		r.data = nullptr;
	}
	if (r.screen) {
		SDL_FreeSurface(r.screen);
		r.screen = nullptr;
	}
	if (r.initialized)
		glDeleteTextures(1, &r.texture);
	r.initialized = 0;
	fullscreen_forget();
	SDL_Quit();
}

void UpdateHeightField(const uint16_t *first, const uint16_t *second)
{
	if (!r.initialized || r.paused)
		return;
	float *row = r.data + r.hf_row * ring_cols;
	switch (r.type) {
	case mode_lows_outside:
		for (int i = 0; i < half_cols; i++) {
			row[i] = band(first, map50, i);
			row[ring_cols - 1 - i] = band(second, map50, i);
		}
		break;
	case mode_lows_inside:
		for (int i = 0; i < half_cols; i++) {
			row[half_cols - 1 - i] = band(first, map50, i);
			row[half_cols + i] = band(second, map50, i);
		}
		break;
	case mode_second_only:
		for (int i = 0; i < ring_cols; i++)
			row[ring_cols - 1 - i] = band(second, map100, i);
		break;
	default:
		break;
	}
}

void TerrainRender()
{
	take_keys();
	DrawFrame();
}

#ifdef QVL_TEST_HOOKS
qvl_render_state &qvl_test_render_state()
{
	return r;
}

void qvl_test_fail_next_alloc()
{
	r.fail_next_alloc = true;
}

void qvl_test_draw_frame()
{
	DrawFrame();
}
#endif
