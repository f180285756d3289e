<html>
<head>
<title>KIV Server: Security</title>
<!-- #include file="head.inc" -->
</head>
<body>
<!-- #include file="header.inc" -->
<table class="frame" width="100%" cellspacing="0" cellpadding="0"><tr>
<!-- #include file="nav_security.inc" -->
<td class="content" valign="top">
<h1>Security</h1>
<p class="result">&kiv_text;</p>
<p><a href="access_control.html">Back to the access lists</a></p>
<p class="version">KIV Server version &kiv_version;</p>
</td>
</tr></table>
<!-- #include file="footer.inc" -->
</body>
</html>
