# Run by the build (cmake -P): copies the app's resources into the build
# tree, the configuration with this build's time under "BuildTime". The source file is never
# touched and no object file holds the time, so compiled code stays cached.
#   -DSOURCE=<resources/quoravel.plist> -DOUTPUT=<build/resources/quoravel.plist>
get_filename_component(source_dir "${SOURCE}" DIRECTORY)
get_filename_component(output_dir "${OUTPUT}" DIRECTORY)
file(GLOB resources RELATIVE "${source_dir}" "${source_dir}/*")
list(REMOVE_ITEM resources quoravel.plist)
foreach(resource IN LISTS resources)
  # A link left by an older build would resolve outside the bundle.
  if(IS_SYMLINK "${output_dir}/${resource}")
    file(REMOVE "${output_dir}/${resource}")
  endif()
  file(COPY "${source_dir}/${resource}" DESTINATION "${output_dir}")
endforeach()
string(TIMESTAMP now "%Y-%m-%dT%H:%M:%SZ" UTC)
file(READ "${SOURCE}" plist)
set(entry "<key>BuildTime</key>[ \t\r\n]*<string>[^<]*</string>")
if(plist MATCHES "${entry}")
  string(REGEX REPLACE "${entry}" "<key>BuildTime</key>\n\t<string>${now}</string>" plist "${plist}")
else()
  string(REGEX REPLACE "</dict>[ \t\r\n]*</plist>[ \t\r\n]*$"
    "\t<key>BuildTime</key>\n\t<string>${now}</string>\n</dict>\n</plist>\n" plist "${plist}")
endif()
file(WRITE "${OUTPUT}.tmp" "${plist}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
