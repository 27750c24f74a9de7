#pragma once

// The codes the SMTP client adds to the protocol engine: its mailbox messages, its commands and the
// states of those commands (the engine's own are in protocol/GenProtTypes.h).

// Messages of the SMTP controller. Each is answered, once its queued work has ended, with the
// engine's msgConnect (1003).
enum enumSMTPMessage {
    msgSMTPConnect = 2001,         // open a session with the request's host, port and options
    msgSMTPDisconnect = 2002,      // end the session (no request object)
    msgSendOneEmail = 2003,        // send the request's message over the open session
    msgVerifyEmailAddress = 2004,  // verify the request's address (no controller operation posts it)
    msgCheckFiles = 2005,          // check that the attachment and image files of the request's message open
};

// Commands of the SMTP worker's command queue.
enum enumSMTPCommand {
    cmdSMTPConnect = 2001,
    cmdSMTPDisconnect = 2002,
    cmdDoAuthentication = 2003,
    cmdDoSendOneEmail = 2004,
    cmdDoVerifyEmailAddress = 2005,
    cmdSendQuit = 2006,
    cmdSendNoOp = 2007,
    cmdSendRset = 2008,
    cmdSendMailFrom = 2009,
    cmdSendRcptTo = 2010,
    cmdSendData = 2011,
    cmdCheckFiles = 2012,
};

// States of the SMTP commands (stStart 1 and stCleanup 2 are the engine's, shared by all).
enum enumSMTPCommandState {
    // cmdSMTPConnect
    stDoPreTLS = 20101,
    stGetServerBanner = 20102,
    stDoEHlo = 20103,
    stParseEHloResp = 20104,
    stDoStartTLS = 20105,
    stParseStartTLSResp = 20106,
    stDoHelo = 20107,
    stParseHeloResp = 20108,
    stDoAuth = 20109,
    // cmdSMTPDisconnect
    stDisconnect = 20201,
    // cmdDoAuthentication
    stDoPlain = 20301,
    stParsePlainResp = 20302,
    stDoLogin = 20303,
    stParseLoginResp = 20304,
    stParseLoginUserResp = 20305,
    stParseLoginPassResp = 20306,
    stDoCRAM_MD5 = 20307,
    stParseCRAM_MD5Resp = 20308,
    stParseCRAM_MD5Resp2 = 20309,
    // cmdDoSendOneEmail
    stDoFrom = 20401,
    stDoRecipients = 20402,
    stDoData = 20403,
    // cmdDoVerifyEmailAddress
    stDoVerify = 20501,
    stDoVerify_Verify = 20502,
    stDoVerify_ParseVerifyResp = 20503,
    stDoFakeEmail = 20504,
    stDoFakeEmail_SendFrom = 20505,
    stDoFakeEmail_SendTo = 20506,
    // cmdSendRset, cmdSendMailFrom
    stParseRsetResp = 20801,
    stParseMailFromResp = 20901,
    // cmdSendRcptTo
    stSendNextRcptTo = 21001,
    stParseRcptToResp = 21002,
    // cmdSendData
    stParseDataResp = 21101,
    stSendEmailData = 21102,
    stParseEmailDataResp = 21103,
};

// Authentication types of a session.
enum enumSMTPAuthType { atNone = 0, atPlain = 1, atLogin = 2, atCramMD5 = 3, atAuto = 4 };
// TLS modes of a session.
enum enumSMTPTLSType { ttNone = 0, ttAfterConnect = 1, ttBeforeConnect = 2 };
