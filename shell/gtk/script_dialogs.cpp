/*
 * Replaces the engine's script dialogs with GTK ones that are answered asynchronously.
 * onScriptDialog builds the dialog, keeps a reference to WebKit's request and returns at once;
 * onResponse later writes the answer into the request and destroys the dialog, which makes
 * onDestroy close and release the request. The title travels as GObject data on the view, the
 * prompt's entry as data on the dialog.
 */
#include "shell/gtk/script_dialogs.hpp"

namespace kestrova::shell::gtk {

namespace {

constexpr const char* titleKey = "kestrova-dialog-title";
constexpr const char* entryKey = "kestrova-dialog-entry";

bool asksYesOrNo(WebKitScriptDialogType type)
{
    // The question whether to leave a page takes its answer through the same call as confirm.
    return type == WEBKIT_SCRIPT_DIALOG_CONFIRM || type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM;
}

void onResponse(GtkDialog* dialog, gint response, gpointer data)
{
    auto* request = static_cast<WebKitScriptDialog*>(data);
    // Cancel, Escape and the window's close button arrive as other responses, so they all count as
    // no.
    const bool accepted = response == GTK_RESPONSE_OK;
    const auto type = webkit_script_dialog_get_dialog_type(request);
    if (asksYesOrNo(type))
        webkit_script_dialog_confirm_set_confirmed(request, accepted);
    // A prompt left unanswered gives the page null.
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT && accepted) {
        auto* entry = GTK_ENTRY(g_object_get_data(G_OBJECT(dialog), entryKey));
        webkit_script_dialog_prompt_set_text(request, gtk_entry_get_text(entry));
    }
    // This comes last because it runs onDestroy, which closes the request with whatever answer was
    // set above.
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

// However the dialog goes (answered, or with its window), the page's script runs on.
void onDestroy(GtkWidget*, gpointer data)
{
    auto* request = static_cast<WebKitScriptDialog*>(data);
    webkit_script_dialog_close(request);
    webkit_script_dialog_unref(request);
}

GtkWidget* messageLabel(const char* message)
{
    GtkWidget* label = gtk_label_new(message); // text, never markup
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
    gtk_label_set_selectable(GTK_LABEL(label), TRUE);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    return label;
}

gboolean onScriptDialog(WebKitWebView* view, WebKitScriptDialog* request, gpointer)
{
    // FALSE leaves the dialog to WebKit's default handling.
    if (webkit_web_view_is_controlled_by_automation(view))
        return FALSE;
    const auto type = webkit_script_dialog_get_dialog_type(request);
    auto* title = static_cast<const char*>(g_object_get_data(G_OBJECT(view), titleKey));
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
    // A view outside any window is its own toplevel; the dialog then gets no parent.
    GtkWidget* dialog = gtk_dialog_new_with_buttons(title, GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr,
        static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), nullptr, nullptr);
    // An alert has nothing to decline, so it gets OK alone.
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT)
        gtk_dialog_add_button(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "_OK", GTK_RESPONSE_OK);
    // Set after the button is added, since GTK looks for an existing button with that response.
    // The prompt's entry activates the default, so Enter answers OK.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);

    GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    gtk_container_set_border_width(GTK_CONTAINER(content), 12);
    gtk_box_set_spacing(GTK_BOX(content), 12);
    gtk_container_add(GTK_CONTAINER(content), messageLabel(webkit_script_dialog_get_message(request)));
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
        GtkWidget* entry = gtk_entry_new();
        gtk_entry_set_text(GTK_ENTRY(entry), webkit_script_dialog_prompt_get_default_text(request));
        gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
        gtk_container_add(GTK_CONTAINER(content), entry);
        g_object_set_data(G_OBJECT(dialog), entryKey, entry);
    }

    // The user answers after this handler has returned, so the request needs a reference of its
    // own; onDestroy drops it.
    webkit_script_dialog_ref(request);
    g_signal_connect(dialog, "response", G_CALLBACK(onResponse), request);
    g_signal_connect(dialog, "destroy", G_CALLBACK(onDestroy), request);
    gtk_widget_show_all(dialog);
    return TRUE;
}

} // namespace

void titleScriptDialogs(WebKitWebView* view, std::string title)
{
    // The view owns this copy and frees it with g_free, so the title stays readable for as long as
    // the view can ask for dialogs.
    g_object_set_data_full(G_OBJECT(view), titleKey, g_strdup(title.c_str()), g_free);
    g_signal_connect(view, "script-dialog", G_CALLBACK(onScriptDialog), nullptr);
}

void preferDarkDialogs() { g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr); }

} // namespace kestrova::shell::gtk
