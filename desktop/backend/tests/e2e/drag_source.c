/* Another application a user drags a link or a file from: one window whose
 * label is a drag source for the address given on the command line, offered
 * the way browsers and file managers offer it (text/uri-list, _NETSCAPE_URL,
 * plain text). It reports on standard output, one line each:
 *   "WINDOW <id> <x> <y> <width> <height>"  once the window is mapped;
 *   "PROVIDE <target>"                       when the drop side asks for the data;
 *   "ACTION <action>"                        when the window under the pointer
 *                                            answers with what a drop would do
 *                                            (copy, link, none ...);
 *   "END dropped" or "END refused"           when the drag is over.
 */
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>

enum { TARGET_URI_LIST, TARGET_NETSCAPE_URL, TARGET_TEXT };

static const char *dragged;

static void provide(GtkWidget *widget, GdkDragContext *context, GtkSelectionData *data, guint info, guint time,
                    gpointer user_data) {
  (void)widget;
  (void)context;
  (void)time;
  (void)user_data;
  gchar *target = gdk_atom_name(gtk_selection_data_get_target(data));
  printf("PROVIDE %s\n", target);
  fflush(stdout);
  g_free(target);
  if (info == TARGET_URI_LIST) {
    gchar *uris[] = {(gchar *)dragged, NULL};
    gtk_selection_data_set_uris(data, uris);
  } else if (info == TARGET_NETSCAPE_URL) {
    /* The address, a line feed, then its title. */
    gchar *text = g_strdup_printf("%s\n%s", dragged, dragged);
    gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8, (const guchar *)text, (gint)strlen(text));
    g_free(text);
  } else {
    gtk_selection_data_set_text(data, dragged, -1);
  }
}

static GdkDragContext *current_drag;
static GdkDragAction reported_action;

/* GTK keeps the drop side's latest answer in the context; watched while the
 * drag lasts, since X11 drags signal no change of it. */
static gboolean watch_action(gpointer user_data) {
  (void)user_data;
  if (current_drag == NULL) {
    return G_SOURCE_REMOVE;
  }
  const GdkDragAction action = gdk_drag_context_get_selected_action(current_drag);
  if (action != reported_action) {
    reported_action = action;
    const char *name = "none";
    if (action & GDK_ACTION_COPY) {
      name = "copy";
    } else if (action & GDK_ACTION_LINK) {
      name = "link";
    } else if (action & GDK_ACTION_MOVE) {
      name = "move";
    } else if (action != 0) {
      name = "other";
    }
    printf("ACTION %s\n", name);
    fflush(stdout);
  }
  return G_SOURCE_CONTINUE;
}

static void began(GtkWidget *widget, GdkDragContext *context, gpointer user_data) {
  (void)widget;
  (void)user_data;
  current_drag = g_object_ref(context);
  reported_action = 0;
  g_timeout_add(20, watch_action, NULL);
}

static void ended(GtkWidget *widget, GdkDragContext *context, gpointer user_data) {
  (void)widget;
  (void)user_data;
  printf("END %s\n", gdk_drag_drop_succeeded(context) ? "dropped" : "refused");
  fflush(stdout);
  g_clear_object(&current_drag);
}

/* No "drag failed" animation: the pointer is free again at once. */
static gboolean failed(GtkWidget *widget, GdkDragContext *context, GtkDragResult result, gpointer user_data) {
  (void)widget;
  (void)context;
  (void)result;
  (void)user_data;
  return TRUE;
}

static gboolean report_window(GtkWidget *window, GdkEvent *event, gpointer user_data) {
  (void)event;
  (void)user_data;
  GtkAllocation area;
  gtk_widget_get_allocation(window, &area);
  int x = 0;
  int y = 0;
  gdk_window_get_origin(gtk_widget_get_window(window), &x, &y);
  printf("WINDOW %lu %d %d %d %d\n", (unsigned long)GDK_WINDOW_XID(gtk_widget_get_window(window)), x, y, area.width,
         area.height);
  fflush(stdout);
  return FALSE;
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  if (argc != 2) {
    fprintf(stderr, "usage: drag_source ADDRESS\n");
    return 2;
  }
  dragged = argv[1];

  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Drag Source");
  gtk_window_set_default_size(GTK_WINDOW(window), 240, 120);
  /* Clear of the program's window at the top left and of the paste target. */
  gtk_window_move(GTK_WINDOW(window), 1480, 300);

  GtkWidget *handle = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(handle), gtk_label_new(dragged));
  gtk_container_add(GTK_CONTAINER(window), handle);
  static const GtkTargetEntry targets[] = {
      {"text/uri-list", 0, TARGET_URI_LIST},
      {"_NETSCAPE_URL", 0, TARGET_NETSCAPE_URL},
      {"UTF8_STRING", 0, TARGET_TEXT},
      {"text/plain;charset=utf-8", 0, TARGET_TEXT},
  };
  gtk_drag_source_set(handle, GDK_BUTTON1_MASK, targets, G_N_ELEMENTS(targets), GDK_ACTION_COPY | GDK_ACTION_LINK);
  g_signal_connect(handle, "drag-begin", G_CALLBACK(began), NULL);
  g_signal_connect(handle, "drag-data-get", G_CALLBACK(provide), NULL);
  g_signal_connect(handle, "drag-end", G_CALLBACK(ended), NULL);
  g_signal_connect(handle, "drag-failed", G_CALLBACK(failed), NULL);
  g_signal_connect(window, "map-event", G_CALLBACK(report_window), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
