// Native dialogs: file and folder choosers and message boxes, modal to the calling window and
// answered when the user closes them (the loop keeps running meanwhile). What the user picks
// joins the file scope, so the page may read it (and write a file chosen to save to).
#include "platform/plugins/args.hpp"
#include "platform/plugins/plugins.hpp"
#include "platform/scope.hpp"
#include "platform/webview.hpp"

#include <gtk/gtk.h>

#include <cctype>

namespace zelvic::platform::plugins {
namespace {

// Answers null when the host has no window under the calling name; GTK accepts a null parent, so
// the dialog then opens without one.
GtkWindow* parent_of(Host& host, const Call& call) {
    WebWindow* window = host.window(call.origin.window);
    return window ? window->gtk_window() : nullptr;
}

// "json" as a pattern that takes any letter case: "*.[jJ][sS][oO][nN]".
std::string any_case_pattern(const std::string& extension) {
    // A lone "*" is a pattern of its own. Run through the loop it would become "*.[*]", which
    // matches only names that end in a literal star.
    if (extension == "*") return "*";
    std::string pattern = "*.";
    // The unsigned type matters: isalpha and toupper take no negative values, which bytes above
    // 127 would be as a signed char. "mp3" comes out as "*.[mM][pP]3".
    for (unsigned char c : extension) {
        if (std::isalpha(c)) {
            pattern += '[';
            pattern += static_cast<char>(std::tolower(c));
            pattern += static_cast<char>(std::toupper(c));
            pattern += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']') {
            // A wildcard character inside brackets stands for itself, so an extension can't widen
            // the filter beyond what it spells.
            pattern += '[';
            pattern += static_cast<char>(c);
            pattern += ']';
        } else {
            pattern += static_cast<char>(c);
        }
    }
    return pattern;
}

struct Filter {
    std::string name;
    std::vector<std::string> extensions;
};

// Reads the optional "filters" argument; null gives an empty list, which adds no filter to the
// chooser. A missing or non-string name becomes "", while a missing or wrongly typed extension
// list is refused.
std::vector<Filter> filter_args(const Args& args) {
    std::vector<Filter> out;
    const json& filters = args.raw("filters");
    if (filters.is_null()) return out;
    if (!filters.is_array()) args.fail("filters", "invalid type: expected a list of filters");
    for (const auto& f : filters) {
        if (!f.is_object() || !f.contains("extensions") || !f["extensions"].is_array())
            args.fail("filters", "invalid type: expected {name, extensions}");
        Filter filter{
            f.contains("name") && f["name"].is_string() ? f["name"].get<std::string>() : "", {}};
        for (const auto& e : f["extensions"]) {
            if (!e.is_string())
                args.fail("filters", "invalid type: expected extensions as strings");
            filter.extensions.push_back(e.get<std::string>());
        }
        out.push_back(std::move(filter));
    }
    return out;
}

// Adds the filters in the page's order. The pattern is a temporary string, which works because GTK
// copies it during the call.
void add_filters(GtkFileChooser* chooser, const std::vector<Filter>& filters) {
    for (const auto& f : filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const auto& e : f.extensions)
            gtk_file_filter_add_pattern(filter, any_case_pattern(e).c_str());
        gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
    }
}

// What on_chooser_response needs once open_chooser has long returned. The host is held by plain
// pointer, so it must outlive an open dialog; the resolver is a copy of the call's own.
struct Pending {
    Host* host;
    Resolver resolver;
    // Settled when the dialog opens, because they decide both the shape of the answer and what the
    // scope grants. For a save, open_chooser leaves directory and multiple false.
    bool directory = false, multiple = false, save = false;
};

// Takes back the Pending that open_chooser released, so it is freed on return. Any response but
// accept, such as cancel or closing the window, leaves the answer null.
void on_chooser_response(GtkDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    json answer = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
        std::vector<std::string> picked;
        // The list and its strings belong to the caller: each name is copied into picked before
        // its g_free, then the list itself is freed.
        GSList* files = gtk_file_chooser_get_filenames(chooser);
        for (GSList* f = files; f; f = f->next) {
            picked.emplace_back(static_cast<char*>(f->data));
            g_free(f->data);
        }
        g_slist_free(files);
        auto scope = pending->host->state<FileScope>();
        // The grant comes before the resolve below, so a page that uses the path as soon as it
        // gets the answer finds it already in the scope.
        for (const auto& p : picked) scope->allow_picked(p, pending->directory, pending->save);
        // With multiple the page gets a list even for a single pick; otherwise it gets one string,
        // or null when GTK returned no name.
        if (pending->multiple)
            answer = picked;
        else if (!picked.empty())
            answer = picked.front();
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));
    pending->resolver.resolve(std::move(answer));
}

// Shows the chooser and returns without answering; on_chooser_response resolves the call later.
// The arguments are read before the dialog is made, so a refused filter leaves no widget behind.
void open_chooser(Host& host, Call& call, const Args& args, bool save) {
    auto pending = std::make_unique<Pending>(Pending{&host, call.resolver});
    pending->save = save;
    // Both flags are read only for an open, so a save ignores them whatever the page sent.
    pending->directory = !save && args.flag("directory");
    pending->multiple = !save && args.flag("multiple");
    const auto title = args.opt_string("title");
    const auto start = args.opt_string("defaultPath");
    const auto filters = filter_args(args);
    const GtkFileChooserAction action =
        save ? GTK_FILE_CHOOSER_ACTION_SAVE
             : (pending->directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                   : GTK_FILE_CHOOSER_ACTION_OPEN);
    // After the action come pairs of button label and response, closed by nullptr.
    // GTK_RESPONSE_ACCEPT must stay on the last button, as it is the one response
    // on_chooser_response takes for a pick.
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        title ? title->c_str() : (save ? "Save File" : "Open"), parent_of(host, call), action,
        "_Cancel", GTK_RESPONSE_CANCEL, save ? "_Save" : (pending->directory ? "_Select" : "_Open"),
        GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, pending->multiple);
    // The response handler asks for file names, which only local files have; this keeps picks
    // without a path out of the chooser.
    gtk_file_chooser_set_local_only(chooser, TRUE);
    // GTK itself asks before it accepts the name of an existing file, so the handler sees an
    // accept only once the user has agreed.
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    // Filters sent with a folder choice are still checked by filter_args, but not applied.
    if (!pending->directory) add_filters(chooser, filters);
    if (start) {
        // An existing folder is simply opened. For a save, "/music/new.m3u" opens "/music" and
        // suggests "new.m3u", though that file need not exist; if the folder is missing too, only
        // the name is filled in. For an open, the path is selected as a file.
        if (g_file_test(start->c_str(), G_FILE_TEST_IS_DIR)) {
            gtk_file_chooser_set_current_folder(chooser, start->c_str());
        } else if (save) {
            // GLib returns both parts as new strings, hence the two g_free calls.
            char* dir = g_path_get_dirname(start->c_str());
            char* name = g_path_get_basename(start->c_str());
            if (g_file_test(dir, G_FILE_TEST_IS_DIR))
                gtk_file_chooser_set_current_folder(chooser, dir);
            gtk_file_chooser_set_current_name(chooser, name);
            g_free(dir);
            g_free(name);
        } else {
            gtk_file_chooser_set_filename(chooser, start->c_str());
        }
    }
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    // From here the signal owns the Pending. The handler destroys the dialog on the first
    // response, which keeps a second one from meeting freed memory.
    g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), pending.release());
    gtk_widget_show(dialog);
}

// Only OK and Yes answer true. Cancel, No and closing the window answer false, even for a box with
// a lone Ok button.
void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<Resolver> resolver(static_cast<Resolver*>(data));
    gtk_widget_destroy(GTK_WIDGET(dialog));
    resolver->resolve(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
}

// An unknown kind falls back to the info look, since it changes only the appearance. Unknown
// buttons are refused, because the answer depends on them.
void open_message(Host& host, Call& call, const Args& args) {
    const auto text = args.string("message");
    const auto kind = args.opt_string("kind").value_or("info");
    const auto buttons = args.opt_string("buttons").value_or("Ok");
    const GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING
                                : kind == "error" ? GTK_MESSAGE_ERROR
                                                  : GTK_MESSAGE_INFO;
    // Left unset until a branch chooses; the last branch relies on fail not returning.
    GtkButtonsType shown;
    if (buttons == "Ok")
        shown = GTK_BUTTONS_OK;
    else if (buttons == "OkCancel")
        shown = GTK_BUTTONS_OK_CANCEL;
    else if (buttons == "YesNo")
        shown = GTK_BUTTONS_YES_NO;
    else
        args.fail("buttons", "invalid value: expected Ok, OkCancel or YesNo");
    // The text goes in through "%s", so a message such as "50% done" is not read as a format
    // string.
    GtkWidget* dialog = gtk_message_dialog_new(parent_of(host, call), GTK_DIALOG_MODAL, type, shown,
                                               "%s", text.c_str());
    if (auto title = args.opt_string("title"))
        gtk_window_set_title(GTK_WINDOW(dialog), title->c_str());
    // The resolver is copied to the heap because the call is over before the user answers;
    // on_message_response deletes the copy.
    g_signal_connect(dialog, "response", G_CALLBACK(on_message_response),
                     new Resolver(call.resolver));
    gtk_widget_show(dialog);
}

// True means the command was taken, not that it is answered: all three resolve from their dialog's
// response handler. False means the name is unknown and nothing was done.
bool invoke(Host& host, const std::string& command, Call& call) {
    const Args args(call, command);
    if (command == "open")
        open_chooser(host, call, args, false);
    else if (command == "save")
        open_chooser(host, call, args, true);
    else if (command == "message")
        open_message(host, call, args);
    else
        return false;
    return true;
}

}  // namespace

// The empty second field means no setup step. The FileScope that on_chooser_response asks the host
// for is put there by the fs plugin's setup.
Plugin make_dialog_plugin() {
    return Plugin{"dialog", {}, invoke};
}

}  // namespace zelvic::platform::plugins
