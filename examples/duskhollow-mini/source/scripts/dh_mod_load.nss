// Module load: marks the world and sets the watch schedule.
void main()
{
    object oModule = GetModule();
    SetLocalString(oModule, "DH_WORLD", "duskhollow");
    SetLocalInt(oModule, "DH_WATCH_HOUR", 18);
}
