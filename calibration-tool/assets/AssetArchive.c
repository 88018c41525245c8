/* Places the asset archive in the executable's read-only data. The archive is built from this folder
   at build time; VELUMO_ASSET_ARCHIVE is its path. */
#ifndef VELUMO_ASSET_ARCHIVE
#error "VELUMO_ASSET_ARCHIVE must name the built archive"
#endif

__asm__(".section .rodata.velumo_assets,\"a\",@progbits\n"
        ".balign 16\n"
        ".global velumo_asset_archive_begin\n"
        ".type velumo_asset_archive_begin, @object\n"
        "velumo_asset_archive_begin:\n"
        ".incbin \"" VELUMO_ASSET_ARCHIVE "\"\n"
        ".global velumo_asset_archive_end\n"
        ".type velumo_asset_archive_end, @object\n"
        "velumo_asset_archive_end:\n"
        ".byte 0\n"
        ".previous\n");
