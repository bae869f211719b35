/* A small tour of the library through its C interface. */
#include <codesign/codesign.h>
#include <stdio.h>

int main(void) {
    printf("codesign demo\n\n");
    printf("Status 19: %s\n", code_sign_decode_error_string(19));
    printf("Entity 0:  %s\n", code_sign_decode_entity_string(0));
    printf("Operator report for status 4 on bootflash:demo.pkg:\n  ");
    cs_errmsg(4, "bootflash:demo.pkg", NULL);
    return 0;
}
