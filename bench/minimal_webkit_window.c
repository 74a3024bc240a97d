/* Baseline for bench/shell.sh: the plainest WebKitGTK window, engine defaults everywhere,
 * showing the page folder (the benchmark serves it over http) with the same settings object the program
 * injects. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s PAGE_URI SETTINGS_JSON\n", argv[0]);
        return 2;
    }
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1024, 768);
    gtk_window_set_title(GTK_WINDOW(window), "minimal-webkit");
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    gchar* script = g_strdup_printf("window.KESTROVA_SETTINGS = Object.freeze(%s);", argv[2]);
    webkit_user_content_manager_add_script(content,
        webkit_user_script_new(
            script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL));
    g_free(script);
    GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
