// The dialog plug-in: native pickers through GtkFileChooserNative and message boxes. Each
// dialog answers its call when the user closes it; only an accepted choice is a choice.
#include <nlohmann/json.hpp>

#include <memory>

#include "runtime.hpp"
#include "sill/gtk.hpp"
#include "sill/platform.hpp"
#include "sill/plugin_json.hpp"

namespace sill::gtk {

namespace {

using Json = nlohmann::ordered_json;

// Where each kind of picker opens when the page names no place: the user's home folder,
// then wherever that kind of picker was last used. Kept in memory only.
struct PickerFolders {
  // Each slot stays empty until a picker of that kind is accepted; until then show_chooser opens
  // at the home folder instead.
  std::string open;
  std::string folder;
  std::string save;

  // Picks the slot for a chooser action: SELECT_FOLDER maps to folder, SAVE to save, and every
  // other action to open. It returns a reference, so the same call both reads the slot in
  // show_chooser and overwrites it in remember_folder.
  std::string& of(GtkFileChooserAction action) {
    return action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER ? folder
           : action == GTK_FILE_CHOOSER_ACTION_SAVE        ? save
                                                           : open;
  }
};

// Carries one call's responder from the show function to its response handler. It is made with new
// when the dialog is shown and taken back by a unique_ptr in the handler, so it is freed when the
// handler returns. folders is null for message boxes.
struct PendingDialog {
  Responder responder;
  // True only for an open picker asked for several files; it selects the list answer in
  // on_chooser_response.
  bool multiple = false;
  std::shared_ptr<PickerFolders> folders;
};

// A chosen folder is itself the place to come back to; a chosen file, the folder holding it.
void remember_folder(GtkFileChooser* chooser, PendingDialog& pending) {
  // Message boxes pass no folders, so there is nothing to remember.
  if (!pending.folders) return;
  const GtkFileChooserAction action = gtk_file_chooser_get_action(chooser);
  // A new reference, released at the end, or null when nothing is selected.
  GFile* file = gtk_file_chooser_get_file(chooser);
  if (file == nullptr) return;
  GFile* place = action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER ? G_FILE(g_object_ref(file)) : g_file_get_parent(file);
  if (place != nullptr) {
    // A place without a local path leaves the slot as it was.
    if (char* path = g_file_get_path(place)) {
      pending.folders->of(action) = path;
      g_free(path);
    }
    g_object_unref(place);
  }
  g_object_unref(file);
}

// Gives one path as JSON text: a quoted, escaped string, or the literal null when there is no file
// or it has no local path.
std::string path_json(GFile* file) {
  char* path = file == nullptr ? nullptr : g_file_get_path(file);
  if (path == nullptr) return "null";
  std::string out = json_string(path);
  g_free(path);
  return out;
}

// Runs when the user closes the picker, and takes back ownership of the PendingDialog made in
// show_chooser. Any response other than ACCEPT, such as cancel or closing the window, answers
// null.
void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PendingDialog> pending(static_cast<PendingDialog*>(data));
  std::string answer = "null";
  if (response == GTK_RESPONSE_ACCEPT) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    // The place is remembered only on an accept, and before the paths are read.
    remember_folder(chooser, *pending);
    if (pending->multiple) {
      Json list = Json::array();
      // The list holds new references; g_slist_free_full drops each one and then the list, after
      // the loop.
      GSList* files = gtk_file_chooser_get_files(chooser);
      for (GSList* f = files; f != nullptr; f = f->next) {
        // Files without a local path are skipped rather than sent as null entries.
        if (char* p = g_file_get_path(G_FILE(f->data))) {
          list.push_back(std::string(p));
          g_free(p);
        }
      }
      g_slist_free_full(files, g_object_unref);
      // If every chosen file lacked a path, the answer is null, the same as cancelling, never an
      // empty array.
      answer = list.empty() ? "null" : plugin_answer(list);
    } else {
      GFile* file = gtk_file_chooser_get_file(chooser);
      answer = path_json(file);
      if (file != nullptr) g_object_unref(file);
    }
  }
  // The page is answered first; the unref then drops the reference made by
  // gtk_file_chooser_native_new.
  pending->responder.resolve_json(std::move(answer));
  g_object_unref(dialog);
}

// Adds one filter per object in filters, named by its name, or empty when there is none, with one
// glob per string extension. A non-array value, non-object entries and non-string extensions are
// ignored; an object with no usable extensions still adds a filter with no patterns.
void add_filters(GtkFileChooser* chooser, const Json& filters) {
  if (!filters.is_array()) return;
  for (const Json& f : filters) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.value("name", "").c_str());
    const auto extensions = f.find("extensions");
    if (extensions != f.end() && extensions->is_array())
      for (const Json& e : *extensions)
        if (e.is_string()) gtk_file_filter_add_pattern(filter, extension_glob(e.get<std::string>()).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

// Shows one native picker, for a save call when save is true and for an open call otherwise. It
// returns at once, and the call is answered later from on_chooser_response.
void show_chooser(PluginCall& call, bool save, const std::shared_ptr<PickerFolders>& folders) {
  const Json args = plugin_args(call);
  const Json options = args.contains("options") && args["options"].is_object() ? args["options"] : Json::object();
  // A save picker ignores directory and multiple, so a save call with multiple set still picks one
  // file.
  const bool directory = !save && options.value("directory", false);
  const bool multiple = !save && options.value("multiple", false);
  const std::string title = options.value("title", "");
  const GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                  : GTK_FILE_CHOOSER_ACTION_OPEN;
  // An empty title passes null so GTK uses its own; the caller's native window becomes the
  // picker's parent.
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.empty() ? nullptr : title.c_str(), static_cast<GtkWindow*>(call.native_window), action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  // Local only, so an accepted choice is expected to have a filesystem path.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  // Folder pickers get no file filters.
  if (!directory) add_filters(chooser, options.value("filters", Json::array()));
  const auto def = options.find("defaultPath");
  if (def == options.end() || !def->is_string()) {
    // Without a place of its own GTK opens on the "Recent" list, where a typed path goes nowhere.
    const std::string& last = folders->of(action);
    const bool known = !last.empty() && g_file_test(last.c_str(), G_FILE_TEST_IS_DIR);
    gtk_file_chooser_set_current_folder(chooser, known ? last.c_str() : g_get_home_dir());
  } else {
    const std::string path = def->get<std::string>();
    // An existing directory is opened as is. Otherwise a save picker splits the path: for
    // /tmp/out/report.txt it opens /tmp/out, if that exists, and proposes report.txt. An open
    // picker selects the named file.
    if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(chooser, path.c_str());
    } else if (save) {
      gchar* base = g_path_get_basename(path.c_str());
      gchar* dir = g_path_get_dirname(path.c_str());
      if (g_file_test(dir, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, dir);
      gtk_file_chooser_set_current_name(chooser, base);
      g_free(base);
      g_free(dir);
    } else {
      gtk_file_chooser_set_filename(chooser, path.c_str());
    }
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // The responder moves into the heap object, leaving call.responder empty. folders is shared with
  // the plug-in's handler, so remembered places last across dialogs.
  auto* pending = new PendingDialog{std::move(call.responder), multiple, folders};
  g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// OK and Yes answer true; Cancel, No, and closing the box (any other response) answer false.
void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PendingDialog> pending(static_cast<PendingDialog*>(data));
  const bool yes = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES;
  pending->responder.resolve_json(yes ? "true" : "false");
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Missing or non-string message, kind and buttons fall back to empty text, info and Ok. Unknown
// kind or buttons strings get the same defaults.
void show_message(PluginCall& call) {
  const Json a = plugin_args(call);
  const std::string text = a.contains("message") && a["message"].is_string() ? a["message"].get<std::string>() : "";
  const std::string kind = a.contains("kind") && a["kind"].is_string() ? a["kind"].get<std::string>() : "info";
  const std::string buttons =
      a.contains("buttons") && a["buttons"].is_string() ? a["buttons"].get<std::string>() : "Ok";
  const GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                              : kind == "warning" ? GTK_MESSAGE_WARNING
                                                  : GTK_MESSAGE_INFO;
  const GtkButtonsType shown = buttons == "OkCancel" ? GTK_BUTTONS_OK_CANCEL
                               : buttons == "YesNo"  ? GTK_BUTTONS_YES_NO
                                                     : GTK_BUTTONS_OK;
  // The text goes through "%s", so a percent sign in the message is shown as written rather than
  // read as a format directive.
  GtkWidget* dialog = gtk_message_dialog_new(static_cast<GtkWindow*>(call.native_window), GTK_DIALOG_MODAL, type, shown,
                                             "%s", text.c_str());
  // Untitled, the box is named after the window it belongs to, never after the page.
  auto* parent = static_cast<GtkWindow*>(call.native_window);
  std::string title = a.contains("title") && a["title"].is_string() ? a["title"].get<std::string>() : "";
  if (title.empty() && parent != nullptr && gtk_window_get_title(parent) != nullptr)
    title = gtk_window_get_title(parent);
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  // The message handler reads only the responder, so no folders are passed.
  auto* pending = new PendingDialog{std::move(call.responder), false, nullptr};
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), pending);
  gtk_widget_show(dialog);
}

}  // namespace

// One PickerFolders is made per plug-in and captured in the handler, so open and save calls share
// remembered places for the plug-in's life. Any other command is rejected as unsupported.
Plugin dialog_plugin() {
  return Plugin{"dialog", [folders = std::make_shared<PickerFolders>()](PluginCall&& call) {
                  if (call.command == "open") return show_chooser(call, false, folders);
                  if (call.command == "save") return show_chooser(call, true, folders);
                  if (call.command == "message") return show_message(call);
                  call.responder.reject_message(unsupported_message("dialog", call.command));
                }};
}

}  // namespace sill::gtk
