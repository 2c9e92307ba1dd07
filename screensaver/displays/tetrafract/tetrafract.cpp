// A lit, spinning tetrahedron fractal whose depth climbs and falls while it drifts in a box.
#include <GL/gl.h>
#include <GL/glu.h>
#include <GL/glx.h>
#include <cmath>
#include <memory>
#include <vector>

#include "ssframework/glcontext.h"
#include "ssframework/random.h"
#include "tetrafract_rules.h"

namespace {

int max_depth = 5;
// This is the number of frames to wait between depth changes, so a larger value makes the fractal
// change more slowly. At 150 the depth changes on every 151st frame.
int speed = 150;

XrmOptionDescRec options[] = {
    option_row("-depth", ".tetrafract.maxDepth", XrmoptionSepArg),
    option_row("-speed", ".tetrafract.speed", XrmoptionSepArg),
};
GlueVariable variables[] = {
    {&max_depth, "maxDepth", "MaxDepth", "5", GlueVarType::Int},
    {&speed, "speed", "Speed", "150", GlueVarType::Int},
};

// One of these holds what lasts between frames. The list belongs to the context in glx and is
// compiled from depth.counter, so a change of the counter shows only after rebuild_list. A list of
// 0 means none yet.
struct Tetrafract {
    float angle = 0;
    float diffuse[4] = {6, 6, 6, 1};
    Drift drift;
    GLuint list = 0;
    std::unique_ptr<GlContextHolder> glx;
    Window window = 0;
    DepthCycle depth;
};

std::unique_ptr<Tetrafract> state;

// The fractal goes into the list as one array of triangles (or of edges) with a normal on every
// vertex: a glBegin per face, with the normal set between faces, left the list thousands of
// separate draws to replay every frame.
void draw_base_tetra(bool wireframe, int depth) {
    std::vector<GLfloat> vertices, normals;
    // The counter is negative while the depth falls, so the absolute value is taken here.
    tetra_faces(std::abs(depth), [&](const Triangle& t) {
        const Vec3 corners[] = {t.a, t.b, t.c};
        if (wireframe) {
            for (int k = 0; k < 3; k++) {
                const Vec3& from = corners[k];
                // The modulo closes the outline: the third edge runs from corner 2 back to corner
                // 0. A triangle thus gives six vertices for GL_LINES.
                const Vec3& to = corners[(k + 1) % 3];
                vertices.insert(vertices.end(), {from.x, from.y, from.z, to.x, to.y, to.z});
            }
        } else {
            const Vec3 n = triangle_normal(t);
            for (const Vec3& v : corners) {
                vertices.insert(vertices.end(), {v.x, v.y, v.z});
                normals.insert(normals.end(), {n.x, n.y, n.z});
            }
        }
    });
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, vertices.data());
    if (!wireframe) {
        glEnableClientState(GL_NORMAL_ARRAY);
        glNormalPointer(GL_FLOAT, 0, normals.data());
    }
    // While a list is being compiled this call copies the array data into it, so the local vectors
    // may go away afterwards. They must stay unchanged between setting the pointers and this call.
    glDrawArrays(wireframe ? GL_LINES : GL_TRIANGLES, 0, static_cast<GLsizei>(vertices.size() / 3));
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
}

void rebuild_list(Tetrafract& s, bool wireframe) {
    // The old list is freed first, as a rebuild happens at every change of depth and lists would
    // otherwise pile up.
    if (s.list) glDeleteLists(s.list, 1);
    s.list = glGenLists(1);
    glNewList(s.list, GL_COMPILE);
    draw_base_tetra(wireframe, s.depth.counter);
    glEndList();
}

float unit_random() {
    return static_cast<float>(random_u32() / 2147483647.0);
}

void tetrafract_build_list(Tetrafract& s, bool wireframe) {
    s.drift.vx = unit_random() * 0.1f;
    s.drift.vy = unit_random() * 0.1f;
    s.drift.vz = unit_random() * 0.1f;
    s.diffuse[0] = s.diffuse[1] = s.diffuse[2] = 6;
    s.diffuse[3] = 1;
    s.drift.x = s.drift.y = s.drift.z = 0;
    // The counter must be set before rebuild_list, which reads it to choose the depth.
    s.depth.counter = 1;
    rebuild_list(s, wireframe);
}

void tetrafract_reshape(int width, int height) {
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // A height of 0 would divide by zero, so the ratio falls back to 1. The view here and the
    // translation below each add 15, placing the fractal 30 units from the eye, and its drift of
    // about 15 either way stays between the planes at 1 and 100.
    gluPerspective(30.0, height > 0 ? static_cast<double>(width) / height : 1.0, 1.0, 100.0);
    gluLookAt(0, 0, 15, 0, 0, 0, 0, 1, 0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslatef(0, 0, -15);
    glClear(GL_COLOR_BUFFER_BIT);
}

void tetrafract_render(Tetrafract& s, const DisplayContext& ctx) {
    const GLfloat position[] = {-0.5f, 1.2f, 0.5f, 0};
    const GLfloat ambient[] = {0.4f, 0.6f, 0.4f, 1};
    const GLfloat specular[] = {0.7f, 0.7f, 0.7f, 1};
    // The position is transformed by the matrix in force now. Set before the rotation, it keeps
    // the light still while the fractal turns; its last value of 0 makes it a direction.
    glLightfv(GL_LIGHT0, GL_POSITION, position);
    glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
    glLightfv(GL_LIGHT0, GL_SPECULAR, specular);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, s.diffuse);
    glShadeModel(GL_SMOOTH);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glEnable(GL_DEPTH_TEST);
    // The normals are not of unit length and the scaling by 8 changes them further, so lighting
    // needs them normalized.
    glEnable(GL_NORMALIZE);
    glEnable(GL_CULL_FACE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glPushMatrix();
    glTranslatef(s.drift.x, s.drift.y, s.drift.z);
    // The factors are whole numbers, so the pose at 360 equals that at 0 and the wrap of the angle
    // does not show.
    glRotatef(2 * s.angle, 1, 0, 0);
    glRotatef(3 * s.angle, 0, 1, 0);
    glRotatef(s.angle, 0, 0, 1);
    glScalef(8, 8, 8);
    glCallList(s.list);
    glPopMatrix();
    // The list is rebuilt after this frame was drawn, so the new depth appears in the next one.
    // The colours change at the same moment, between 1 and 7.
    if (depth_cycle_frame(s.depth, speed, max_depth)) {
        rebuild_list(s, ctx.wireframe);
        s.diffuse[0] = 4 + 3 * sinf(s.angle / 20);
        s.diffuse[1] = 4 + 3 * sinf(s.angle / 30);
        s.diffuse[2] = 4 + 3 * sinf(s.angle / 60);
    }
}

void tetrafract_init(DisplayContext& ctx) {
    if (!state) state = std::make_unique<Tetrafract>();
    Tetrafract& s = *state;
    s.window = ctx.window;
    s.angle = static_cast<float>((random_u32() & 0x7fffffff) % 360) / 90.0f;
    // The context has to exist before the calls below, which set up the view and compile the list
    // in it.
    s.glx = gl_create_context(ctx);
    tetrafract_reshape(ctx.attributes.width, ctx.attributes.height);
    max_depth = clamp_max_depth(max_depth);
    tetrafract_build_list(s, ctx.wireframe);
}

void tetrafract_draw(DisplayContext& ctx) {
    Tetrafract& s = *state;
    glDrawBuffer(GL_BACK);
    max_depth = clamp_max_depth(max_depth);
    glXMakeCurrent(ctx.display, s.window, s.glx->context);
    tetrafract_render(s, ctx);
    // The cast drops the fraction of the random start, so 3.5 goes to 4, and 359 wraps to 0.
    s.angle = static_cast<float>(static_cast<int>(s.angle + 1) % 360);
    drift_step(s.drift);
    glFinish();
    glXSwapBuffers(ctx.display, s.window);
}

} // namespace

const char* display_class = "Tetrafract";
const char* display_defaults_text =
    "*count:\t\t1       \n*cycles:\t\t9999    \n*delay:\t\t8000    \n"
    "*maxDepth:\t\t5       \n*speed:\t\t150     \n"
    "*wireframe:\tFalse\t\n";
GlueOptionSpec display_option_spec = {2, options, 2, variables, nullptr};

DISPLAY_HOOK_ENTRY(false, false, false, false, tetrafract_init, tetrafract_draw, nullptr)
