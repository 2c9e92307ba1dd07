// A spinning superquadric surface that morphs from one random shape and colouring to the next.
#include <GL/gl.h>
#include <GL/glu.h>
#include <GL/glx.h>
#include <memory>
#include <vector>

#include "ssframework/glcontext.h"
#include "superquadrics_rules.h"

namespace {

float spinspeed = 5;

XrmOptionDescRec options[] = {
    option_row("-spinspeed", ".superquadrics.spinspeed", XrmoptionSepArg)};
GlueVariable variables[] = {{&spinspeed, "spinspeed", "Spinspeed", "5.0", GlueVarType::Float}};
GlueOptionHelp help[] = {{"-spinspeed num", "speed of rotation, in degrees per frame"}};

// The mesh goes to GL as arrays in one call a frame: a call per vertex and a material change
// per cell cost more than the drawing itself. Each cell's colour rides on its vertices (the
// material follows the colour in solid mode), so the checkerboard and the light are the same.
struct MeshArrays {
    std::vector<GLdouble> vertices, normals;
    std::vector<GLfloat> colours;
    void clear() {
        vertices.clear();
        normals.clear();
        colours.clear();
    }
};

struct SuperquadricsState {
    std::unique_ptr<GlContextHolder> glx;
    Superquadric shape;
    MeshArrays mesh;
    int culling = 0; // 0 none, 1 back, 2 front
    int width = 0, height = 0;
};

std::unique_ptr<SuperquadricsState> state;

// The surface is closed at family 1 and 3, where one side stays hidden; in between both sides can
// show. From one end to the other s goes from 1 to -1 in the surface tables, which reverses the
// winding, hence back faces are dropped at family 1 and front faces at family 3.
void set_face_culling(SuperquadricsState& s) {
    const double m = s.shape.now.family;
    int wanted = m < 1.0001 ? 1 : m > 2.9999 ? 2 : 0;
    if (wanted == s.culling) return;
    s.culling = wanted;
    if (wanted == 0) {
        glDisable(GL_CULL_FACE);
    } else {
        glEnable(GL_CULL_FACE);
        glCullFace(wanted == 1 ? GL_BACK : GL_FRONT);
    }
}

// Turns the tables into one vertex list. At n = 25 solid mode gives 24 * 24 quads and wireframe 2
// * 24 * 25 lines. Normals are added only in solid mode, and then one per vertex, as GL reads all
// the arrays by a shared index.
void draw_surface(const Superquadric& q, MeshArrays& mesh) {
    const SurfaceTables& t = q.tables;
    const int n = t.n;
    mesh.clear();
    auto vertex = [&](int i, int j, const Rgb& c) {
        size_t ui = static_cast<size_t>(i), vj = static_cast<size_t>(j);
        mesh.vertices.insert(mesh.vertices.end(), {t.cos_u[ui] * t.radius_v[vj], t.sin_v[vj],
                                                   t.sin_u[ui] * t.radius_v[vj]});
        if (!q.wireframe)
            mesh.normals.insert(mesh.normals.end(),
                                {t.cos_u_normal[ui] * t.cos_v_normal[vj], t.sin_v_normal[vj],
                                 t.sin_u_normal[ui] * t.cos_v_normal[vj]});
        mesh.colours.insert(mesh.colours.end(), {c[0], c[1], c[2]});
    };
    for (int i = 1; i <= n; i++) {
        for (int j = 1; j <= n; j++) {
            // The parities of i and j pick one of four colours, so the pattern repeats every two
            // cells: i = 2, j = 3 gives index 1.
            const Rgb& c = q.now.colors[static_cast<size_t>(((i & 1) << 1) | (j & 1))];
            if (q.wireframe) {
                if (i > 1) {
                    vertex(i, j, c);
                    vertex(i - 1, j, c);
                }
                if (j > 1) {
                    vertex(i, j, c);
                    vertex(i, j - 1, c);
                }
            } else if (i > 1 && j > 1) {
                // The corners must keep going round the cell in this order, since culling and
                // two-sided lighting judge a face by its winding.
                vertex(i, j, c);
                vertex(i - 1, j, c);
                vertex(i - 1, j - 1, c);
                vertex(i, j - 1, c);
            }
        }
    }
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glVertexPointer(3, GL_DOUBLE, 0, mesh.vertices.data());
    glColorPointer(3, GL_FLOAT, 0, mesh.colours.data());
    if (!q.wireframe) {
        glEnableClientState(GL_NORMAL_ARRAY);
        glNormalPointer(GL_DOUBLE, 0, mesh.normals.data());
    }
    glDrawArrays(q.wireframe ? GL_LINES : GL_QUADS, 0,
                 static_cast<GLsizei>(mesh.vertices.size() / 3));
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
}

// A negative width reuses the last size, which is how draw_scene asks for a new place without
// knowing the window.
void choose_viewport(SuperquadricsState& s, int width, int height) {
    if (width < 0) {
        width = s.width;
        height = s.height;
    }
    s.width = width;
    s.height = height;
    Viewport v = random_viewport(width, height);
    glViewport(v.x, v.y, v.width, v.height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(30.0, v.aspect, 0.1, 200.0);
    // draw_scene loads its transform into the current matrix, so the mode has to be back on
    // modelview.
    glMatrixMode(GL_MODELVIEW);
}

void draw_scene(SuperquadricsState& s) {
    Superquadric& q = s.shape;
    glDrawBuffer(GL_BACK);
    glClear(q.wireframe ? GL_COLOR_BUFFER_BIT : GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (q.viewport_counter <= 0) {
        q.viewport_counter = q.viewport_period;
        choose_viewport(s, -1, -1);
    }
    glLoadIdentity();
    // Moves the shape further off as it widens: 10 units at family 1, 16 at family 3.
    glTranslated(0, 0, -(128.0 / 16) - (3 * q.now.family - 1));
    glRotated(q.now.x_tilt, 1, 0, 0);
    glRotated(q.now.z_rot, 0, 0, 1);
    glRotated(q.now.spin, 0, 1, 0);
    set_face_culling(s);
    draw_surface(q, s.mesh);
}

void superquadrics_setup(SuperquadricsState& s, const DisplayContext& ctx) {
    if (ctx.wireframe) {
        glShadeModel(GL_FLAT);
        glDisable(GL_LIGHTING);
        glColor3f(1, 0.5f, 0.5f);
    } else {
        const GLfloat ambient[] = {0.4f, 0.4f, 0.4f, 1};
        const GLfloat position[] = {10, 1, 1, 10};
        const GLfloat specular[] = {0.8f, 0.8f, 0.8f, 1};
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT0);
        glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
        // Transformed by the modelview in force now and not again, so the light stays put while
        // draw_scene turns the shape.
        glLightfv(GL_LIGHT0, GL_POSITION, position);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, specular);
        glMateriali(GL_FRONT_AND_BACK, GL_SHININESS, 50);
        glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_TRUE);
        glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
        glEnable(GL_COLOR_MATERIAL);
        // Matches the order of the quad corners, so that back culling at family 1 removes the
        // inside.
        glFrontFace(GL_CW);
        // The table normals are not of unit length and would skew the lighting.
        glEnable(GL_NORMALIZE);
    }
    superquadric_start(s.shape, ctx.count, ctx.cycles, ctx.wireframe, mono_display, spinspeed);
}

// The context comes first because setup makes GL calls. Setup then builds the shape and leaves the
// viewport counter above 0, and choose_viewport records the window size that later calls with -1
// rely on.
void superquadrics_init(DisplayContext& ctx) {
    if (!state) state = std::make_unique<SuperquadricsState>();
    SuperquadricsState& s = *state;
    s.glx = gl_create_context(ctx);
    superquadrics_setup(s, ctx);
    choose_viewport(s, ctx.attributes.width, ctx.attributes.height);
    draw_scene(s);
    glFinish();
    glXSwapBuffers(ctx.display, ctx.window);
}

// Needs the state and context made by superquadrics_init. The first frame was drawn there, so the
// morph moves on before each frame here.
void superquadrics_draw(DisplayContext& ctx) {
    SuperquadricsState& s = *state;
    glXMakeCurrent(ctx.display, ctx.window, s.glx->context);
    morph_step(s.shape);
    draw_scene(s);
    glFinish();
    glXSwapBuffers(ctx.display, ctx.window);
}

} // namespace

const char* display_class = "Superquadrics";
// count sets the mesh points each way, held to 5 to 50, and cycles the frames of a morph; with 40,
// a finished shape rests for 20 frames.
const char* display_defaults_text =
    "*delay:\t\t100     \n*count:\t\t25      \n*cycles:\t\t40      \n*wireframe:\tFalse\t\n";
GlueOptionSpec display_option_spec = {1, options, 1, variables, help};

DISPLAY_HOOK_ENTRY(false, false, false, false, superquadrics_init, superquadrics_draw, nullptr)
