// What the X screen shows, for the window tests: the screen as a PNG, whole or the part given
// (native dialogs included, which a WebDriver screenshot of the page leaves out), the pop-up
// windows (menus, tooltips) that are mapped right now, one "x y width height" line each, and
// the text on the clipboard.
//
// usage: pagefold-screen shot PATH [X Y WIDTH HEIGHT] | pagefold-screen popups |
//        pagefold-screen clipboard
#include <X11/Xlib.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

struct Area {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The part of the screen asked for, cut to the screen; the whole screen when none is given.
bool area_from(int argc, char** argv, GdkWindow* root, Area& area) {
  const int screen_width = gdk_window_get_width(root);
  const int screen_height = gdk_window_get_height(root);
  area = {0, 0, screen_width, screen_height};
  if (argc == 3) return true;
  if (argc != 7) return false;
  int v[4];
  for (int i = 0; i < 4; ++i) {
    char* end = nullptr;
    const long n = std::strtol(argv[3 + i], &end, 10);
    if (end == argv[3 + i] || *end != '\0' || n < -100000 || n > 100000) return false;
    v[i] = static_cast<int>(n);
  }
  const int left = std::max(v[0], 0);
  const int top = std::max(v[1], 0);
  const int right = std::min(v[0] + v[2], screen_width);
  const int bottom = std::min(v[1] + v[3], screen_height);
  if (right <= left || bottom <= top) return false;
  area = {left, top, right - left, bottom - top};
  return true;
}

int shot(int argc, char** argv) {
  GdkWindow* root = gdk_get_default_root_window();
  Area area;
  if (!area_from(argc, argv, root, area)) {
    std::fprintf(stderr, "pagefold-screen: the area is not on the screen\n");
    return 2;
  }
  GdkPixbuf* pixels = gdk_pixbuf_get_from_window(root, area.x, area.y, area.width, area.height);
  if (pixels == nullptr) return 1;
  const char* path = argv[2];
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(pixels, path, "png", &error, nullptr);
  g_object_unref(pixels);
  if (!saved) {
    std::fprintf(stderr, "%s\n", error->message);
    g_error_free(error);
    return 1;
  }
  return 0;
}

int popups() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 1;
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0) {
    for (unsigned int i = 0; i < count; ++i) {
      XWindowAttributes a;
      // GTK keeps a few 1-pixel helper windows around; a pop-up shows something.
      if (XGetWindowAttributes(display, children[i], &a) != 0 && a.map_state == IsViewable && a.override_redirect &&
          a.width > 1 && a.height > 1 && a.x + a.width > 0 && a.y + a.height > 0)
        std::printf("%d %d %d %d\n", a.x, a.y, a.width, a.height);
    }
    XFree(children);
  }
  XCloseDisplay(display);
  return 0;
}

int clipboard() {
  gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  if (text == nullptr) return 1;
  std::fputs(text, stdout);
  g_free(text);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "shot" && (argc == 3 || argc == 7)) return shot(argc, argv);
  if (mode == "popups" && argc == 2) return popups();
  if (mode == "clipboard" && argc == 2) return clipboard();
  std::fprintf(stderr,
               "usage: pagefold-screen shot PATH [X Y WIDTH HEIGHT] | pagefold-screen popups | "
               "pagefold-screen clipboard\n");
  return 2;
}
