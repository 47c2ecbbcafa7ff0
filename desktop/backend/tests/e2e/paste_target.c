/* A stand-in for the application a user dictates into: one window with one
 * text field. It reports on standard output, one line each:
 *   "WINDOW <id>"  once the window is mapped (the X window id, decimal);
 *   "TEXT <text>"  after every change of the field (C escapes, one line);
 *   "GRABBED"      after --grab-hold-key took Ctrl+Alt+Backspace on the root
 *                  window, so that another program cannot have it.
 */
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <stdio.h>
#include <string.h>

static void report_text(GtkEditable *editable, gpointer user_data) {
  (void)user_data;
  gchar *escaped = g_strescape(gtk_entry_get_text(GTK_ENTRY(editable)), NULL);
  printf("TEXT %s\n", escaped);
  fflush(stdout);
  g_free(escaped);
}

static gboolean report_window(GtkWidget *window, GdkEvent *event, gpointer user_data) {
  (void)event;
  (void)user_data;
  printf("WINDOW %lu\n", (unsigned long)GDK_WINDOW_XID(gtk_widget_get_window(window)));
  fflush(stdout);
  return FALSE;
}

/* Holds the hot key the way a rival program would: one passive grab of the
 * plain combination on the root window. */
static int grab_hold_key(void) {
  Display *display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  KeyCode backspace = XKeysymToKeycode(display, XK_BackSpace);
  gdk_x11_display_error_trap_push(gdk_display_get_default());
  XGrabKey(display, backspace, ControlMask | Mod1Mask, DefaultRootWindow(display), True,
           GrabModeAsync, GrabModeAsync);
  XSync(display, False);
  if (gdk_x11_display_error_trap_pop(gdk_display_get_default()) != 0) {
    fprintf(stderr, "paste_target: could not grab Ctrl+Alt+Backspace\n");
    return 1;
  }
  printf("GRABBED\n");
  fflush(stdout);
  return 0;
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  if (argc > 1 && strcmp(argv[1], "--grab-hold-key") == 0 && grab_hold_key() != 0) {
    return 1;
  }

  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Paste Target");
  gtk_window_set_default_size(GTK_WINDOW(window), 360, 80);
  /* Without a window manager windows sit where they ask to be: keep clear of
   * the program's window at the top left so screenshots of it stay clean. */
  gtk_window_move(GTK_WINDOW(window), 1480, 40);

  GtkWidget *entry = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(window), entry);
  g_signal_connect(entry, "changed", G_CALLBACK(report_text), NULL);
  g_signal_connect(window, "map-event", G_CALLBACK(report_window), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  gtk_widget_show_all(window);
  gtk_widget_grab_focus(entry);
  gtk_main();
  return 0;
}
