/* X helper for bench/shell.sh, acting on the largest viewable top-level window of a process:
 *   window_probe frames PID SECONDS   prints how many frames the window showed per second
 *   window_probe minimize PID         has the window manager minimise it (status 3 if none did)
 *   window_probe cover PID SECONDS    hides it under a window of its own for SECONDS
 * Frames are counted with the Damage extension: each burst of drawing into the window (bursts
 * less than 4 ms apart belong to one frame) is one frame actually shown. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

/* Seconds on the monotonic clock, so setting the system time during a run does not stretch or
   shorten the measurement. */
static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

/* The process id the window itself declares, or -1 when it declares none, which matches no real
   process. */
static long windowPid(Display* display, Window window)
{
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = NULL;
    long pid = -1;
    Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    /* Xlib hands back 32-bit property items as an array of longs, 8 bytes each on 64-bit Linux, so
       the item is read as an unsigned long and not as a 32-bit integer. */
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data)
            == Success
        && data && count == 1)
        pid = (long)*(unsigned long*)data;
    if (data)
        XFree(data);
    return pid;
}

/* Searches two levels: a reparenting window manager puts clients inside frames. */
static void findLargest(Display* display, Window parent, long pid, int depth, Window* best, long* bestArea)
{
    Window root, up, *children = NULL;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &count))
        return;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes a;
        /* A window is viewable only when its ancestors are mapped too. The area is computed as
           long so that large sizes do not overflow int, and of two equal areas the first one found
           stays. */
        if (windowPid(display, children[i]) == pid && XGetWindowAttributes(display, children[i], &a)
            && a.map_state == IsViewable && (long)a.width * a.height > *bestArea) {
            *best = children[i];
            *bestArea = (long)a.width * a.height;
        }
        if (depth > 0)
            findLargest(display, children[i], pid, depth - 1, best, bestArea);
    }
    if (children)
        XFree(children);
}

static Window windowOf(Display* display, long pid)
{
    Window best = None;
    long area = 0;
    /* Depth 1 covers the root's children and their children; the area starts at 0, so the first
       match wins until a larger one turns up. */
    findLargest(display, DefaultRootWindow(display), pid, 1, &best, &area);
    if (best == None) {
        fprintf(stderr, "window_probe: no viewable window of process %ld\n", pid);
        exit(1);
    }
    return best;
}

static int countFrames(Display* display, Window window, double seconds)
{
    int eventBase, errorBase;
    if (!XDamageQueryExtension(display, &eventBase, &errorBase)) {
        fprintf(stderr, "window_probe: no Damage extension\n");
        exit(1);
    }
    /* With this report level the server sends an event only when the damage goes from empty to
       non-empty. The sync gets the request to the server before the measured time begins. */
    Damage damage = XDamageCreate(display, window, XDamageReportNonEmpty);
    XSync(display, False);
    int frames = 0;
    double last = 0, end = now() + seconds;
    struct pollfd fd = {ConnectionNumber(display), POLLIN, 0};
    for (double t; (t = now()) < end;) {
        /* Xlib may already have read events off the socket, and poll would not wake for those, so
           its own queue is checked first. */
        if (!XPending(display)) {
            /* The extra millisecond rounds up: with 0.4 ms left the cast gives 0, and a zero
               timeout would spin until the end. */
            poll(&fd, 1, (int)((end - t) * 1000) + 1);
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != eventBase + XDamageNotify)
            continue;
        /* Empties the damage region; without this the next drawing would raise no event and
           counting would stop after the first. */
        XDamageSubtract(display, damage, None, None);
        double at = now();
        /* The gap is measured from the previous event, not from the start of the frame: events at
           0, 3, 6 and 20 ms make two frames. As last starts at 0, the first event normally counts. */
        if (at - last > 0.004)
            ++frames;
        last = at;
    }
    XDamageDestroy(display, damage);
    return frames;
}

static int minimize(Display* display, Window window)
{
    XIconifyWindow(display, window, DefaultScreen(display));
    /* The request is only a message to the window manager, which acts in its own time, so the
       state is polled 40 times at 50 ms, about two seconds in all. */
    for (int i = 0; i < 40; ++i) {
        XWindowAttributes a;
        XSync(display, False);
        if (!XGetWindowAttributes(display, window, &a) || a.map_state != IsViewable)
            return 0;
        usleep(50000);
    }
    fprintf(stderr, "window_probe: the window was not minimised (no window manager?)\n");
    return 3;
}

static void cover(Display* display, Window window, double seconds)
{
    XWindowAttributes a;
    XGetWindowAttributes(display, window, &a);
    int x, y;
    Window child;
    /* The window's own x and y are relative to its parent, possibly a window manager's frame, so
       its corner is translated to root coordinates. */
    XTranslateCoordinates(display, window, a.root, 0, 0, &x, &y, &child);
    /* Override-redirect keeps the window manager from moving or decorating the cover, which
       reaches 8 pixels past each edge: 1024x768 gets a cover of 1040x784. */
    XSetWindowAttributes attributes = {.override_redirect = True, .background_pixel = 0};
    Window lid = XCreateWindow(display, a.root, x - 8, y - 8, a.width + 16, a.height + 16, 0, CopyFromParent,
        InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(display, lid);
    /* Without this the map request could sit in Xlib's buffer during the sleep and nothing would
       be covered. */
    XSync(display, False);
    usleep((useconds_t)(seconds * 1e6));
    XDestroyWindow(display, lid);
    XSync(display, False);
}

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: %s frames|minimize|cover PID [SECONDS]\n", argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "window_probe: cannot open the display\n");
        return 1;
    }
    Window window = windowOf(display, atol(argv[2]));
    /* A missing SECONDS reads as 0, which frames turns down with status 2. */
    double seconds = argc > 3 ? atof(argv[3]) : 0;
    int status = 0;
    if (strcmp(argv[1], "frames") == 0 && seconds > 0)
        printf("%.1f\n", countFrames(display, window, seconds) / seconds);
    else if (strcmp(argv[1], "minimize") == 0)
        status = minimize(display, window);
    else if (strcmp(argv[1], "cover") == 0)
        cover(display, window, seconds);
    else
        status = 2;
    XCloseDisplay(display);
    return status;
}
