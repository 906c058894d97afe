// Operations the stand-in serves with the empty value of their result type: the
// product calls them, and nothing it shows depends on more. A stream here stays
// open and silent until something posts to it.
#include "state.h"

namespace cvx::core {

void registerEmptyAnswers(Core& core) {
  core.answerEmpty({
      "start_global_event_stream",
      "host_stop_system_key_propagate",
      "main_check_connect_status",
      "main_init_input_source",
      "main_check_mouse_time",
      "main_has_hwcodec",
      "main_has_vram",
      "main_check_hwcodec",
      "main_set_home_dir",
      "session_send2fa",
      "session_send_selected_session_id",
      "session_on_waiting_for_image_dialog_show",
      "session_change_resolution",
      "session_set_size",
      "session_refresh",
      "session_request_new_display_init_msgs",
      "session_toggle_virtual_display",
      "session_get_use_all_my_displays_for_the_remote_session",
      "session_set_use_all_my_displays_for_the_remote_session",
      "session_get_displays_as_individual_windows",
      "session_set_displays_as_individual_windows",
      "session_change_prefer_codec",
      "session_handle_frond_raw_key_event",
      "session_lock_screen",
      "session_ctrl_alt_del",
      "session_restart_remote_device",
      "session_switch_sides",
      "session_elevate_with_logon",
      "session_new_rdp",
      "session_elevate_direct",
      "session_get_view_style",
      "session_set_view_style",
      "session_get_scroll_style",
      "session_set_scroll_style",
      "session_get_image_quality",
      "session_set_image_quality",
      "cm_send_chat",
      "cm_check_click_time",
  });
}

}  // namespace cvx::core
