// A GTK module for the window tests: loaded into the app through GTK_MODULES, it appends the
// text of every message box the moment it is shown to the file named by
// PAGEFOLD_DIALOG_TEXT, each followed by a record separator (0x1E) and a line feed. A message
// box's label cannot be selected or read from outside the process; this is what it draws.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

gboolean on_map(GSignalInvocationHint*, guint, const GValue* values, gpointer) {
  GObject* widget = G_OBJECT(g_value_get_object(&values[0]));
  if (!GTK_IS_MESSAGE_DIALOG(widget)) return TRUE;
  const char* log = std::getenv("PAGEFOLD_DIALOG_TEXT");
  if (log == nullptr) return TRUE;
  gchar* text = nullptr;
  gchar* secondary = nullptr;
  g_object_get(widget, "text", &text, "secondary-text", &secondary, nullptr);
  std::string record = text != nullptr ? text : "";
  if (secondary != nullptr) record += std::string("\n\n") + secondary;
  record += "\x1e\n";
  g_free(text);
  g_free(secondary);
  const int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd >= 0) {
    // One write, so a reader never sees half a record.
    (void)!::write(fd, record.data(), record.size());
    ::close(fd);
  }
  return TRUE;
}

}  // namespace

extern "C" G_MODULE_EXPORT void gtk_module_init(gint*, gchar***) {
  // The class is made on first use; its signals exist from then on.
  g_type_class_unref(g_type_class_ref(GTK_TYPE_WIDGET));
  g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, on_map, nullptr, nullptr);
}
