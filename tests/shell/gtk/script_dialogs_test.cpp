// The page's alert, confirm and prompt boxes, shown by a real web view on the test display and
// answered the way a user would.
#include "shell/gtk/script_dialogs.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace kestrova::shell::gtk {
namespace {

bool runUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        g_main_context_iteration(nullptr, FALSE);
    }
    return true;
}

GtkDialog* shownDialog()
{
    GList* windows = gtk_window_list_toplevels();
    GtkDialog* found = nullptr;
    for (GList* item = windows; item; item = item->next) {
        if (GTK_IS_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
            found = GTK_DIALOG(item->data);
    }
    g_list_free(windows);
    return found;
}

template<class Widget> std::vector<Widget*> childrenOf(GtkWidget* container, GType type)
{
    std::vector<Widget*> found;
    GList* children = gtk_container_get_children(GTK_CONTAINER(container));
    for (GList* item = children; item; item = item->next) {
        if (G_TYPE_CHECK_INSTANCE_TYPE(item->data, type))
            found.push_back(reinterpret_cast<Widget*>(item->data));
    }
    g_list_free(children);
    return found;
}

std::vector<std::string> buttonLabels(GtkDialog* dialog)
{
    GtkWidget* anyButton = gtk_dialog_get_widget_for_response(dialog, GTK_RESPONSE_OK);
    std::vector<std::string> labels;
    for (auto* button : childrenOf<GtkButton>(gtk_widget_get_parent(anyButton), GTK_TYPE_BUTTON))
        labels.emplace_back(gtk_button_get_label(button));
    return labels;
}

class ScriptDialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!gtk_init_check(nullptr, nullptr))
            GTEST_SKIP() << "no display";
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        view = WEBKIT_WEB_VIEW(webkit_web_view_new());
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        titleScriptDialogs(view, "Kestrova");
        gtk_widget_show_all(window);
    }
    void TearDown() override
    {
        if (window)
            gtk_widget_destroy(window);
    }

    // Runs `script` in a fresh page; it ends by writing its result into the page's title.
    GtkDialog* open(const std::string& script)
    {
        const std::string html = "<!doctype html><script>" + script + "</script>";
        webkit_web_view_load_html(view, html.c_str(), "http://localhost/");
        GtkDialog* dialog = nullptr;
        EXPECT_TRUE(runUntil([&] { return (dialog = shownDialog()) != nullptr; })) << "no dialog for " << script;
        return dialog;
    }

    std::string pageResult()
    {
        EXPECT_TRUE(runUntil([&] {
            const char* title = webkit_web_view_get_title(view);
            return title && *title;
        })) << "the page's script did not go on";
        const char* title = webkit_web_view_get_title(view);
        return title ? title : "";
    }

    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
};

TEST_F(ScriptDialogs, AreTitledAsTheProgramWithTheEnginesTextsAndResults)
{
    struct Case {
        const char* name;
        std::string script;
        std::vector<std::string> buttons;
        const char* typed; // into the prompt's field; null: leave the default
        GtkResponseType answer;
        std::string result;
    };
    const Case cases[] = {
        {"alert", "alert('✅ Hosting Started!'); document.title = 'went on';", {"_OK"}, nullptr, GTK_RESPONSE_OK,
            "went on"},
        {"confirm accepted", "document.title = String(confirm('Stop hosting?'));", {"_Cancel", "_OK"}, nullptr,
            GTK_RESPONSE_OK, "true"},
        {"confirm refused", "document.title = String(confirm('Stop hosting?'));", {"_Cancel", "_OK"}, nullptr,
            GTK_RESPONSE_CANCEL, "false"},
        {"prompt with its default", "document.title = JSON.stringify(prompt('Hourly rate?', '60'));",
            {"_Cancel", "_OK"}, nullptr, GTK_RESPONSE_OK, "\"60\""},
        {"prompt answered", "document.title = JSON.stringify(prompt('Hourly rate?', '60'));", {"_Cancel", "_OK"},
            "75.5", GTK_RESPONSE_OK, "\"75.5\""},
        {"prompt cancelled", "document.title = JSON.stringify(prompt('Hourly rate?', '60'));", {"_Cancel", "_OK"},
            "75.5", GTK_RESPONSE_CANCEL, "null"},
        {"prompt closed by its window", "document.title = JSON.stringify(prompt('Hourly rate?', '60'));",
            {"_Cancel", "_OK"}, nullptr, GTK_RESPONSE_DELETE_EVENT, "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GtkDialog* dialog = open(c.script);
        ASSERT_NE(dialog, nullptr);
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Kestrova");
        EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), GTK_WINDOW(window));
        EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
        EXPECT_EQ(buttonLabels(dialog), c.buttons);
        GtkWidget* content = gtk_dialog_get_content_area(dialog);
        auto entries = childrenOf<GtkEntry>(content, GTK_TYPE_ENTRY);
        if (c.script.find("prompt") != std::string::npos) {
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_STREQ(gtk_entry_get_text(entries[0]), "60");
            if (c.typed)
                gtk_entry_set_text(entries[0], c.typed);
        } else {
            EXPECT_TRUE(entries.empty());
        }
        gtk_dialog_response(dialog, c.answer);
        EXPECT_EQ(pageResult(), c.result);
        EXPECT_EQ(shownDialog(), nullptr);
    }
}

TEST_F(ScriptDialogs, ShowTheMessageAsTextNeverAsMarkup)
{
    GtkDialog* dialog = open("alert('<b>RTX</b> & <i>co</i>'); document.title = 'done';");
    ASSERT_NE(dialog, nullptr);
    auto labels = childrenOf<GtkLabel>(gtk_dialog_get_content_area(dialog), GTK_TYPE_LABEL);
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_STREQ(gtk_label_get_text(labels[0]), "<b>RTX</b> & <i>co</i>");
    EXPECT_FALSE(gtk_label_get_use_markup(labels[0]));
    gtk_dialog_response(dialog, GTK_RESPONSE_OK);
    EXPECT_EQ(pageResult(), "done");
}

// Relative luminance of a dialog's background as the theme paints it, 0 (black) to 1 (white).
double backgroundLuminance(GtkDialog* dialog)
{
    GdkRGBA* colour = nullptr;
    gtk_style_context_get(gtk_widget_get_style_context(GTK_WIDGET(dialog)), GTK_STATE_FLAG_NORMAL,
        GTK_STYLE_PROPERTY_BACKGROUND_COLOR, &colour, nullptr);
    const double luminance = colour ? 0.2126 * colour->red + 0.7152 * colour->green + 0.0722 * colour->blue : -1;
    gdk_rgba_free(colour);
    return luminance;
}

TEST_F(ScriptDialogs, TakeTheDarkVariantOfTheThemeOncePreferred)
{
    GtkDialog* before = open("alert('before'); document.title = 'before';");
    ASSERT_NE(before, nullptr);
    const bool lightTheme = backgroundLuminance(before) > 0.5;
    gtk_dialog_response(before, GTK_RESPONSE_OK);
    EXPECT_EQ(pageResult(), "before");
    if (!lightTheme)
        GTEST_SKIP() << "the display's theme is dark already: nothing to tell apart";

    preferDarkDialogs();
    GtkDialog* dark = open("alert('after'); document.title = 'dark';");
    ASSERT_NE(dark, nullptr);
    const double luminance = backgroundLuminance(dark);
    EXPECT_GE(luminance, 0);
    EXPECT_LT(luminance, 0.3);
    gtk_dialog_response(dark, GTK_RESPONSE_OK);
    EXPECT_EQ(pageResult(), "dark");
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);
}

TEST_F(ScriptDialogs, ClosingTheWindowUnderAnOpenDialogTakesItAlong)
{
    GtkDialog* dialog = open("document.title = String(confirm('Still there?'));");
    ASSERT_NE(dialog, nullptr);
    gtk_widget_destroy(window); // takes the dialog with it
    window = nullptr;
    EXPECT_TRUE(runUntil([] { return shownDialog() == nullptr; }));
}

} // namespace
} // namespace kestrova::shell::gtk
