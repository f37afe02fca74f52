// What the X screen shows, for the window tests: the whole screen as a PNG (native dialogs
// included, which a WebDriver screenshot of the page leaves out), the pop-up windows (menus,
// tooltips) that are mapped right now, one "x y width height" line each, and the text on
// the clipboard.
//
// usage: pagefold-screen shot PATH | pagefold-screen popups | pagefold-screen clipboard
#include <X11/Xlib.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <string_view>

namespace {

int shot(const char* path) {
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* pixels = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  if (pixels == nullptr) return 1;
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
  if (mode == "shot" && argc == 3) return shot(argv[2]);
  if (mode == "popups" && argc == 2) return popups();
  if (mode == "clipboard" && argc == 2) return clipboard();
  std::fprintf(stderr, "usage: pagefold-screen shot PATH | pagefold-screen popups | pagefold-screen clipboard\n");
  return 2;
}
