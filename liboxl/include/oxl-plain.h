// Settings of the plain-format writers, for programs that write S-records.
#ifndef OXL_PLAIN_SETTINGS_H
#define OXL_PLAIN_SETTINGS_H

// Data bytes per S-record (initially 16).  The writer raises 0 to 1 and
// lowers larger values to what the count byte can describe; the change
// stays for the rest of the process.
extern int _oxl_srec_len;
// When non-zero every data record is S3 (initially 0).
extern int _oxl_srec_forceS3;

#endif
