// The terrain renderer: the window and its OpenGL state, the ring of
// spectrum rows, the drawing of a frame and the keys.
//
// It has no loop of its own. Every delivery of spectrum data writes one row
// and draws one frame, so the landscape moves at the player's delivery rate;
// all of it runs on the thread of the player's render callback.
#include "qvl.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <GL/glx.h>
#include <SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef QVL_TEST_HOOKS
#include "test_hooks.h"
#endif

namespace {

constexpr int ring_rows = 60;
constexpr int ring_cols = 100;
constexpr size_t ring_bytes = ring_rows * ring_cols * sizeof(float);
// Two channels side by side take half the columns each.
constexpr int half_cols = ring_cols / 2;

// The display modes (`type`), the column layouts the m key cycles through.
constexpr int mode_lows_outside = 0; // each channel's lowest band at an outer column
constexpr int mode_lows_inside = 1;  // each channel's lowest band at the middle
constexpr int mode_second_only = 2;  // the second channel across all columns
constexpr int mode_count = 3;

// Start-up and window.
int initialized = 0;
SDL_Surface *screen = nullptr;
constexpr int screenwidth = 640;
constexpr int screenheight = 480;
GLuint texture = 0;
float *data = nullptr;

// The ring's write position and the column layout of new rows; with the
// flags and the sky angle below they survive a stop and start.
int hf_row = 0;
int type = 0;
int paused = 0;
int fullscreen = 0;
float rot = -30.0f;

// Under sdl12-compat drawing straight into its window (TerrainInit), whose
// fullscreen window is the whole screen: the picture is moved to the middle.
bool centre_fullscreen = false;
bool centred = false;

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

// One ring row = one delivery; the ring's rows span the terrain's depth and
// its columns its width, each about one unit before the mode's scale.
constexpr float row_step = 1.0f / ring_rows;
constexpr float column_step = 0.01f;

#ifdef QVL_TEST_HOOKS
bool fail_next_alloc = false;
#endif

void *ring_alloc()
{
#ifdef QVL_TEST_HOOKS
	if (fail_next_alloc) {
		fail_next_alloc = false;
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
	glGenTextures(1, &texture);
	glBindTexture(GL_TEXTURE_2D, texture);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST);
	gluBuild2DMipmaps(GL_TEXTURE_2D, GL_RGB8, water_width, water_height, GL_RGB,
	                  GL_UNSIGNED_BYTE, water_image);
}

// The 640x480 picture in the middle of what it is drawn into, as SDL 1.2
// shows it in fullscreen: a window of its size centred on black. The size
// is asked of the X server each fullscreen frame, as the window manager
// resizes the window when it likes. sdl12-compat pumps X's events in this
// thread, so this thread may use its connection.
void centre_viewport()
{
	int x = 0, y = 0;
	Display *d = glXGetCurrentDisplay();
	GLXDrawable w = glXGetCurrentDrawable();
	Window root;
	int wx, wy;
	unsigned ww, wh, border, depth;
	if (fullscreen && d && w && XGetGeometry(d, w, &root, &wx, &wy, &ww, &wh, &border, &depth)) {
		x = (int(ww) - screenwidth) / 2;
		y = (int(wh) - screenheight) / 2;
	}
	glViewport(x, y, screenwidth, screenheight);
	centred = x != 0 || y != 0;
}

// Only called by a start that has its window: the window never changes size.
void Reshape()
{
	glMatrixMode(GL_PROJECTION);
	glLoadIdentity();
	glViewport(0, 0, screenwidth, screenheight);
	glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
	gluPerspective(35.0, static_cast<double>(screenwidth) / screenheight, 0.01f, 1000.0);
	glMatrixMode(GL_MODELVIEW);
}

float height(int row, int col)
{
	return data[row * ring_cols + col];
}

float band(const uint16_t *x, const int *map, int i)
{
	double sum = 0.5 * x[map[i]] + x[map[i + 1]] + 0.5 * x[map[i + 2]];
	return static_cast<float>(static_cast<double>(height_scale) * std::sqrt(sum));
}

// Forward differences along the row and toward the next row, each over its
// step (a column is 1/ring_cols wide, a row 1/ring_rows deep); the scale
// (not unit length) is left to GL_NORMALIZE.
constexpr float per_column = static_cast<float>(ring_cols);
constexpr float per_row = static_cast<float>(ring_rows);

void row_normal(int row, int next, int j)
{
	float dx = height(row, j + 1) - height(row, j);
	float dz = height(next, j) - height(row, j);
	glNormal3f(-(0.5f * dx) * per_column, 1.0f, -(0.5f * dz) * per_row);
}

void set_material(const GLfloat *ambient, const GLfloat *diffuse, const GLfloat *specular,
                  GLfloat shininess)
{
	glMaterialfv(GL_FRONT, GL_AMBIENT, ambient);
	glMaterialfv(GL_FRONT, GL_DIFFUSE, diffuse);
	glMaterialfv(GL_FRONT, GL_SPECULAR, specular);
	glMaterialf(GL_FRONT, GL_SHININESS, shininess);
}

void DrawFrame()
{
	if (!initialized)
		return;

	if (centre_fullscreen && (fullscreen || centred))
		centre_viewport();
	glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
	glDisable(GL_TEXTURE_2D);

	// Read afresh every frame, so a colour applied in the dialog shows at once.
	const GLfloat land_diffuse[] = {qvl_global_config.red, qvl_global_config.green,
	                                qvl_global_config.blue, 1.0f};
	set_material(land_ambient, land_diffuse, land_specular, land_shininess);

	glLoadIdentity();
	glLightfv(GL_LIGHT0, GL_POSITION, light_position);
	gluLookAt(camera_position[0], camera_position[1], camera_position[2],
	          camera_at[0], camera_at[1], camera_at[2],
	          camera_up[0], camera_up[1], camera_up[2]);

	glPushMatrix();
	switch (type) {
	case mode_lows_outside:
		glScalef(15.0f, 3.0f, 30.0f);
		break;
	case mode_lows_inside:
		glScalef(15.0f, 1.0f, 30.0f);
		break;
	case mode_second_only:
		glTranslatef(-2.0f, 0.0f, 0.0f);
		glScalef(15.0f, 1.5f, 30.0f);
		break;
	default:
		break;
	}

	// Oldest rows nearest: strip 1 starts two rows past the newest one.
	for (int i = 1; i <= ring_rows - 3; i++) {
		int b = (hf_row + i + 1) % ring_rows;
		int c = (b + 1) % ring_rows;
		int e = (c + 1) % ring_rows;
		float z0 = static_cast<float>(i) * row_step;
		float z1 = static_cast<float>(i + 1) * row_step;
		glBegin(GL_TRIANGLE_STRIP);
		for (int j = 1; j <= ring_cols - 2; j++) {
			float x = column_step * static_cast<float>(j);
			row_normal(b, c, j);
			glVertex3f(x, height(b, j), z0);
			row_normal(c, e, j);
			glVertex3f(x, height(c, j), z1);
		}
		glEnd();
	}

	// The water scrolls with the terrain: 1/30 of a repeat per row, so the
	// rows of the ring make two whole repeats and the wrap is seamless.
	glBindTexture(GL_TEXTURE_2D, texture);
	set_material(water_ambient, water_diffuse, water_specular, water_shininess);
	float o = static_cast<float>(2 * hf_row / static_cast<double>(ring_rows));
	glEnable(GL_TEXTURE_2D);
	glBegin(GL_QUADS);
	glNormal3f(0.0f, 1.0f, 0.0f);
	glTexCoord2f(0.0f, o);
	glVertex3f(-10.0f, 0.05f, -1.0f);
	glTexCoord2f(0.0f, o + 4.0f);
	glVertex3f(-10.0f, 0.05f, 1.0f);
	glTexCoord2f(40.0f, o + 4.0f);
	glVertex3f(10.0f, 0.05f, 1.0f);
	glTexCoord2f(40.0f, o);
	glVertex3f(10.0f, 0.05f, -1.0f);
	glEnd();
	glPopMatrix();

	glBindTexture(GL_TEXTURE_2D, texture);
	set_material(sky_ambient, sky_diffuse, sky_specular, sky_shininess);
	glPushMatrix();
	glTranslatef(-15.0f, 7.0f, 30.0f);
	glRotatef(6.0f, 1.0f, 0.0f, 0.0f);
	glScalef(200.0f, 1.0f, 200.0f);
	glRotatef(rot, 0.0f, 1.0f, 0.0f);
	rot += 0.1f;
	if (rot > 360.0f)
		rot -= 360.0f;
	glBegin(GL_QUADS);
	glNormal3f(0.0f, 1.0f, 0.0f);
	glTexCoord2f(0.0f, 8.0f);
	glVertex3f(-1.0f, 0.0f, 1.0f);
	glTexCoord2f(8.0f, 8.0f);
	glVertex3f(1.0f, 0.0f, 1.0f);
	glTexCoord2f(8.0f, 0.0f);
	glVertex3f(1.0f, 0.0f, -1.0f);
	glTexCoord2f(0.0f, 0.0f);
	glVertex3f(-1.0f, 0.0f, -1.0f);
	glEnd();
	glPopMatrix();

	glFlush();
	if (!paused)
		hf_row = (hf_row + 1) % ring_rows;
	SDL_GL_SwapBuffers();
}

// Whether the switch worked is not asked: the flag and the cursor follow
// the user's intent, so the next key toggles back.
void ToggleFullscreen()
{
	SDL_WM_ToggleFullScreen(screen);
	if (SDL_ShowCursor(SDL_QUERY) == 1)
		SDL_ShowCursor(0);
	else
		SDL_ShowCursor(1);
	fullscreen = !fullscreen;
}

} // namespace

void TerrainInit()
{
	data = static_cast<float *>(ring_alloc());
	if (!data) {
		say("Out of memory");
		return;
	}
	std::memset(data, 0, ring_bytes);

	// sdl12-compat draws OpenGL into a framebuffer of its own and copies it,
	// scaled, into the window at every swap: a cost per frame SDL 1.2 never
	// had. Drawn straight into the window, the picture is centred in
	// fullscreen as SDL 1.2 shows it (centre_viewport). A user's own setting
	// stands (scaled, it fills the screen keeping its shape); SDL 1.2, which
	// counts its releases below 1.2.50, does not read it.
	const SDL_version *linked = SDL_Linked_Version();
	centre_fullscreen = false;
	if (linked->major == 1 && linked->minor == 2 && linked->patch >= 50) {
		setenv("SDL12COMPAT_OPENGL_SCALING", "0", 0);
		centre_fullscreen = std::strcmp(std::getenv("SDL12COMPAT_OPENGL_SCALING"), "0") == 0;
	}
	centred = false;

	if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_VIDEO | SDL_INIT_EVENTTHREAD) != 0) {
		say("Could not load SDL");
		return;
	}
	SDL_WM_SetCaption("Quorvale", nullptr);
	SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 5);
	SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 5);
	SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 5);
	SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 16);
	SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
	screen = SDL_SetVideoMode(screenwidth, screenheight, 16, SDL_OPENGL);
	if (!screen) {
		say("Could not set OpenGL video mode");
		return;
	}
	// A new window is never fullscreen, whatever the last one was; a stale
	// flag would turn Escape into the key that enters fullscreen.
	fullscreen = 0;

	glLightfv(GL_LIGHT0, GL_AMBIENT, white_light);
	glLightfv(GL_LIGHT0, GL_DIFFUSE, white_light);
	glShadeModel(GL_SMOOTH);
	glEnable(GL_DEPTH_TEST);
	glEnable(GL_LIGHTING);
	glEnable(GL_LIGHT0);
	glEnable(GL_NORMALIZE);
	GenerateTextures();
	initialized = 1;
	Reshape();
}

void TerrainDestroy()
{
	if (data) {
		std::free(data);
		data = nullptr;
	}
	if (screen) {
		SDL_FreeSurface(screen);
		screen = nullptr;
	}
	if (initialized)
		glDeleteTextures(1, &texture);
	initialized = 0;
	SDL_Quit();
}

void UpdateHeightField(const uint16_t *first, const uint16_t *second)
{
	if (!initialized || paused)
		return;
	float *row = data + hf_row * ring_cols;
	switch (type) {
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
	SDL_Event event;
	while (SDL_PollEvent(&event)) {
		if (event.type != SDL_KEYDOWN)
			continue;
		switch (event.key.keysym.sym) {
		case SDLK_f:
			ToggleFullscreen();
			break;
		case SDLK_ESCAPE:
			if (fullscreen)
				ToggleFullscreen();
			break;
		case SDLK_m:
			if (type >= 0 && type < mode_count)
				type = (type + 1) % mode_count;
			break;
		case SDLK_p:
			paused = !paused;
			break;
		default:
			break;
		}
	}
	DrawFrame();
}

#ifdef QVL_TEST_HOOKS
qvl_render_state qvl_test_render_state()
{
	return {&initialized, &screen, &texture, &data, &hf_row, &type, &paused, &fullscreen, &rot};
}

void qvl_test_fail_next_alloc()
{
	fail_next_alloc = true;
}

void qvl_test_draw_frame()
{
	DrawFrame();
}
#endif
