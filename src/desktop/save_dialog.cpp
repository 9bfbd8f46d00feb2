// The native Save dialog, shown without a nested loop so the window keeps drawing.
#include <memory>

#include "desktop/desktop.hpp"

namespace tintora::desktop {

// Builds the file chooser, shows it and returns at once; the user's choice arrives later through
// the response signal on the main loop. The answer is therefore moved to the heap and belongs to
// the signal connection, which deletes it when the connection goes away with the dialog.
void native_save_dialog(GtkWindow* parent, const SaveRequest& request, SaveAnswer answer) {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        "Save Report", parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_folder(chooser, request.folder.c_str());
    gtk_file_chooser_set_current_name(chooser, request.default_name.c_str());

    GtkFileFilter* pdf = gtk_file_filter_new();
    gtk_file_filter_set_name(pdf, "PDF Files (*.pdf)");
    gtk_file_filter_add_pattern(pdf, "*.pdf");
    // Patterns are case-sensitive, so "a.Pdf" matches neither.
    gtk_file_filter_add_pattern(pdf, "*.PDF");
    gtk_file_chooser_add_filter(chooser, pdf);  // the chooser takes the filter's reference

    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    auto* held = new SaveAnswer(std::move(answer));
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
            // Stays empty on cancel, and also when the accepted choice has no local file name.
            std::optional<std::string> path;
            if (response == GTK_RESPONSE_ACCEPT) {
                if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                    path = name;
                    g_free(name);
                }
            }
            (*static_cast<SaveAnswer*>(data))(std::move(path));
            // Released last, since the path is read from the dialog and the answer lives as long
            // as its signal connection.
            g_object_unref(d);  // the reference taken by gtk_file_chooser_native_new
        }),
        held, [](gpointer data, GClosure*) { delete static_cast<SaveAnswer*>(data); },
        GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace tintora::desktop
